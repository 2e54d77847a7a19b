/*
 * Splits command lines and parses "/NAME=value" switches. TQELParser is a one-pass, configurable
 * tokenizer whose position persists between Next calls. SwitchParser feeds its tokens through a
 * small state machine into TCommands: a named entry per switch, with values collected in builder_
 * and flushed into the current command, or into a nameless one. GetSwitchValue and HasSwitch
 * re-parse the whole text on every call. JoinCommandLine, SplitCommandLine and
 * ExtractCommandLineParams convert between argument vectors and a single string.
 */
#include "QEL.Utils.CommandLine.h"

#include "CommandLineArgs.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"

TQELParser::TQELParser(std::string_view text, TQELParserConfig config)
    : text_(text), config_(std::move(config)) {}

// Characters are classed as space, then quote, then delimiter, so a character in several sets
// takes the first class. A word ends only at a delimiter, so a quote or space inside a word stays
// part of it. Quoted text has no escapes and runs to the next identical quote character. An
// unmatched quote becomes a one-character LoneQuote.
bool TQELParser::Next(TQELToken& token) {
  auto in = [](const std::string& set, char c) { return set.find(c) != std::string::npos; };
  for (;;) {
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    token.Pos = pos_;
    if (in(config_.Spaces, c)) {
      ++pos_;
      // The loop repeats only to skip spaces.
      if (config_.SkipSpaces) continue;
      token.Kind = TQELTokenKind::Space;
      token.Text.assign(1, c);
      return true;
    }
    if (in(config_.Quotes, c)) {
      size_t close = text_.find(c, pos_ + 1);
      if (close != std::string::npos) {
        token.Kind = TQELTokenKind::Quoted;
        token.Text = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
      } else {
        token.Kind = TQELTokenKind::LoneQuote;
        token.Text.assign(1, c);
        ++pos_;
      }
      return true;
    }
    if (in(config_.Delimiters, c)) {
      token.Kind = TQELTokenKind::Delimiter;
      token.Text.assign(1, c);
      ++pos_;
      return true;
    }
    size_t end = pos_;
    while (end < text_.size() && !in(config_.Delimiters, text_[end])) ++end;
    token.Kind = TQELTokenKind::Word;
    token.Text = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }
}

TQELParserConfig CommandLineTokenizerConfig() {
  return {std::string(" \r\n"), std::string(" \r\n\t\0", 5), std::string("\"'"), true};
}

TQELParserConfig SwitchTokenizerConfig() { return {"-/=; \r\n", " ", "\"", false}; }

namespace {

enum class State { BetweenItems, AfterPrefix, AfterName, Text, Value };

bool StartsWithDriveOrShare(const std::string& w) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Only Windows paths have drives: here "c:x" is a name like any other.
  if (kNativePathStyle == TQELPathStyle::psWindows && w.size() >= 2 && letter(w[0]) && w[1] == ':') return true;
  // \\server\share
  if (w.size() < 5 || w[0] != '\\' || w[1] != '\\') return false;
  size_t sep = w.find('\\', 2);
  return sep != std::string::npos && sep > 2 && sep + 1 < w.size();
}

class SwitchParser {
public:
  explicit SwitchParser(TCommands& out) : out_(out) {}

  void Run(std::string_view text) {
    text_ = text;
    TQELParser parser(text, SwitchTokenizerConfig());
    TQELToken token, previous{TQELTokenKind::Space, 0, ""};
    bool havePrevious = false;
    while (parser.Next(token)) {
      // The previous token is passed so a text item can re-insert the space that preceded it.
      Handle(token, havePrevious ? &previous : nullptr);
      previous = token;
      havePrevious = true;
    }
    Flush();
  }

private:
  void AddValue(const std::string& raw) {
    std::string v = Trim(raw);
    if (v.empty()) return;
    // A value seen before any switch gets a new nameless command, and later loose values stay with
    // it.
    if (current_ < 0) {
      out_.push_back(TCommand{});
      current_ = static_cast<long>(out_.size()) - 1;
    }
    out_[size_t(current_)].Values.push_back(std::move(v));
  }

  void Flush() {
    AddValue(builder_);
    builder_.clear();
  }

  // The rules of the text state; the value state shares them for quoted texts
  // and words and stays in its own state.
  void HandleAsText(const TQELToken& t) {
    switch (t.Kind) {
      case TQELTokenKind::Space:
        state_ = State::BetweenItems;
        break;
      case TQELTokenKind::Delimiter:
      case TQELTokenKind::LoneQuote:
        if (t.Text == "\r" || t.Text == "\n") Flush();
        else builder_ += t.Text;
        break;
      case TQELTokenKind::Quoted:
        Flush();
        AddValue(t.Text);
        break;
      case TQELTokenKind::Word:
        // A drive or share word flushes the pending text first, so it starts its own value.
        if (StartsWithDriveOrShare(t.Text)) Flush();
        builder_ += t.Text;
        break;
    }
  }

  void Handle(const TQELToken& t, const TQELToken* previous) {
    const bool delim = t.Kind == TQELTokenKind::Delimiter;
    switch (state_) {
      case State::BetweenItems:
        if (delim && t.Text == "/" && !IsAbsolutePath(t.Pos)) {
          prefix_ = '/';
          state_ = State::AfterPrefix;
        } else if (delim && t.Text == "-" && (HasCommand() || builder_.empty())) {
          prefix_ = '-';
          state_ = State::AfterPrefix;
        } else {
          // Prepends the preceding space, so an unquoted path such as "C:\A B" is kept whole as
          // one value.
          if (previous) builder_ += previous->Text;
          state_ = State::Text;
          HandleAsText(t);
        }
        break;
      case State::AfterPrefix:
        if (t.Kind == TQELTokenKind::Word) {
          // Pending text is flushed as a value of the previous command before the new command
          // takes over.
          Flush();
          out_.push_back(TCommand{t.Text, {}});
          current_ = static_cast<long>(out_.size()) - 1;
          state_ = State::AfterName;
        } else {
          // Not a switch: the prefix goes back into the text after a space.
          builder_ += ' ';
          builder_ += prefix_;
          state_ = State::Text;
          HandleAsText(t);
        }
        break;
      case State::AfterName:
        if (delim && t.Text == "=") {
          state_ = State::Value;
        } else {
          // The command stays current here, so in "/A foo" the word "foo" becomes a value of A.
          // Only the end of a "=" value detaches it.
          state_ = State::Text;
          HandleAsText(t);
        }
        break;
      case State::Text:
        HandleAsText(t);
        break;
      case State::Value:
        // Example: /P="C:\A B";D gives P the values "C:\A B" and "D". A space after the value
        // detaches P, and the other delimiters are kept as literal text.
        if (t.Kind == TQELTokenKind::Space) {
          Flush();
          current_ = -1;
          state_ = State::BetweenItems;
        } else if (delim && t.Text == ";") {
          Flush();
        } else if (delim) {
          builder_ += t.Text;
        } else if (t.Kind == TQELTokenKind::LoneQuote) {
          // dropped
        } else {
          HandleAsText(t);
        }
        break;
    }
  }

  // Whether the item starting with the "/" at pos is an absolute path rather
  // than a switch: with native paths, a "/" before the item's first "=" (or
  // its end) makes it a path, so /AUTO /opt/ORVO gives AUTO the folder.
  bool IsAbsolutePath(size_t pos) const {
    if (kNativePathStyle != TQELPathStyle::psPosix) return false;
    // The name ends at the first space, CR, LF or "=".
    size_t end = text_.find_first_of(" \r\n=", pos + 1);
    std::string_view name = text_.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    return name.find('/') != std::string_view::npos;
  }

  bool HasCommand() const {
    for (const auto& c : out_)
      if (!c.Name.empty()) return true;
    return false;
  }

  TCommands& out_;
  std::string_view text_;
  long current_ = -1;  // index of the current command in out_, -1 for none
  std::string builder_;
  State state_ = State::BetweenItems;
  char prefix_ = '/';
};

}  // namespace

std::unique_ptr<TCommands> TQELCommandLineProcessor::Parse(std::string_view text) {
  auto commands = std::make_unique<TCommands>();
  SwitchParser(*commands).Run(text);
  return commands;
}

bool GetSwitchValue(std::string_view text, std::string_view name, std::string& value) {
  value.clear();
  auto commands = TQELCommandLineProcessor::Parse(text);
  for (const auto& c : *commands) {
    // Matches only the first command whose name passes the case-insensitive comparison. Its values
    // are joined with ";", and an empty value string still returns true.
    if (Utf16Length(c.Name) != Utf16Length(name) || !SameText(c.Name, name)) continue;
    for (size_t i = 0; i < c.Values.size(); ++i) {
      if (i) value += ';';
      value += c.Values[i];
    }
    return true;
  }
  return false;
}

bool HasSwitch(std::string_view text, std::string_view name) {
  std::string ignored;
  return GetSwitchValue(text, name, ignored);
}

static bool HasWhiteSpace(std::string_view s) {
  for (char c : s)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  return false;
}

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& raw : argv) {
    if (!out.empty()) out += ' ';
    // Arguments without whitespace that do not start with a quote pass through as they are. Others
    // lose every double quote and are rewrapped, so "/X=a b" becomes /X="a b" and an empty
    // argument becomes "".
    if (!raw.empty() && !HasWhiteSpace(raw) && raw[0] != '"' && raw[0] != '\'') {
      out += raw;
      continue;
    }
    std::string arg;
    for (char c : raw)
      if (c != '"') arg += c;
    size_t eq = arg.find('=');
    bool isSwitch = !arg.empty() && (arg[0] == '/' || arg[0] == '-') && eq != std::string::npos &&
                    !HasWhiteSpace(std::string_view(arg).substr(0, eq));
    if (isSwitch) out += arg.substr(0, eq + 1) + '"' + arg.substr(eq + 1) + '"';
    else out += '"' + arg + '"';
  }
  return out;
}

bool ArgumentKeepsItsQuotes(std::string_view argument) {
  const size_t first = argument.find('"');
  if (first == std::string_view::npos) return true;
  std::string_view quoted = argument;
  // argument is non-empty here, since a quote was found. For a switch whose quote follows "="
  // directly, only the value part must be one wrapped pair: /P="a b" passes, a"b does not.
  if (argument[0] == '/' || argument[0] == '-') {
    const size_t eq = argument.find('=');
    if (eq != std::string_view::npos && first == eq + 1) quoted = argument.substr(eq + 1);
  }
  return quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"' &&
         quoted.substr(1, quoted.size() - 2).find('"') == std::string_view::npos;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      // Quotes only toggle grouping and are removed, and a pair of quotes marks an argument, so ""
      // yields an empty argument.
      quoted = !quoted;
      inArg = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(std::move(current));
  return args;
}

std::string ExtractCommandLineParams(std::string_view commandLine) {
  std::string line = Trim(commandLine);
  TQELParser parser(line, CommandLineTokenizerConfig());
  TQELToken token;
  if (!parser.Next(token)) return std::string();
  // The first token is the program path, quoted or not; everything after it is returned trimmed.
  // "\"C:\My App\a.exe\" /X" gives "/X".
  return Trim(std::string_view(line).substr(parser.Position()));
}

// Re-joins the process arguments and drops the program item.
std::string GetCommandLineParams() { return ExtractCommandLineParams(JoinCommandLine(platform::ProcessArguments())); }

std::string BuildSkipUacParams(long long windowHandle, std::string_view oldParams) {
  // Prepends a SKIPUAC switch to the existing parameters.
  return Format("/%s=%d %s", "SKIPUAC", windowHandle, oldParams);
}

std::string BuildPathParams(std::string_view folder, std::string_view oldParams) {
  // Prepends a PATH switch with the folder in quotes, which SwitchParser reads back as a single
  // value even when it contains spaces.
  return Format("/%s=\"%s\" %s", "PATH", folder, oldParams);
}
