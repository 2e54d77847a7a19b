// Command-line switches: taking the parameters from the command line, parsing
// a parameter text into switches with values, and the questions asked of it.
//
// A switch is "/" or "-", a name, optionally "=" and a value. Names compare
// without regard to case. Backslash has no special meaning anywhere. Parsing
// never fails: any text yields a (possibly empty) list of commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- The general tokenizer -------------------------------------------------

enum class TQELTokenKind { Space = 1, Delimiter = 2, LoneQuote = 3, Quoted = 4, Word = 5 };

struct TQELToken {
  TQELTokenKind Kind;
  size_t Pos;         // offset of the token's first character in the text
  std::string Text;   // the token's text (a quoted text without its quotes)
};

struct TQELParserConfig {
  std::string Delimiters;
  std::string Spaces;
  std::string Quotes;
  bool SkipSpaces = false;
};

// Splits text into tokens. Sets are tested in the order: spaces, quotes,
// delimiters; a word is the longest run of characters that are not delimiters
// (a quote or a tab inside a word belongs to the word). A quote character with
// a matching closing quote later in the text gives a quoted text (possibly
// empty); without one, the quote character alone.
class TQELParser {
public:
  TQELParser(std::string_view text, TQELParserConfig config);
  // The next token; false at the end of the text.
  bool Next(TQELToken& token);
  size_t Position() const { return pos_; }

private:
  std::string text_;
  TQELParserConfig config_;
  size_t pos_ = 0;
};

// The configuration that takes the parameters from a command line.
TQELParserConfig CommandLineTokenizerConfig();
// The configuration that parses switches.
TQELParserConfig SwitchTokenizerConfig();

// ---- Switches ---------------------------------------------------------------

// One parsed switch: its values in order of appearance, and its name (empty
// for values that stand before any switch).
struct TCommand {
  std::string Name;
  std::vector<std::string> Values;
};
using TCommands = std::vector<TCommand>;

class TQELCommandLineProcessor {
public:
  static std::unique_ptr<TCommands> Parse(std::string_view text);
};

// Parses text afresh and looks for the first switch named name (without
// regard to case). When found, value is all its values joined with ";" (empty
// when it has none) and the result is true; otherwise value is empty and the
// result is false.
bool GetSwitchValue(std::string_view text, std::string_view name, std::string& value);
bool HasSwitch(std::string_view text, std::string_view name);

// ---- The process's parameters ----------------------------------------------

// Joins an argument vector into one command-line text the way a user would
// have typed it: an argument holding white space (or empty) is quoted, a
// "/NAME=VALUE" or "-NAME=VALUE" argument with only its value quoted
// (/AUTO="/opt/My Apps"). An argument holding a double quote and white space
// cannot be represented; its quotes are dropped.
std::string JoinCommandLine(const std::vector<std::string>& argv);

// Whether an argument survives JoinCommandLine and the switch parser with
// its double quotes: it holds none, or they enclose the whole argument or the
// whole value of a "/NAME=" or "-NAME=" switch and no other quote stands
// inside. The command line has no escape for a quote within a quoted text,
// so any other quote would be lost or would split the value.
bool ArgumentKeepsItsQuotes(std::string_view argument);

// Splits a command-line text into an argument vector for starting a process:
// white space outside double quotes separates arguments, a double quote
// toggles quoting and is removed. The inverse of JoinCommandLine.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The parameters in a command line: trimmed, without its first token (the
// executable's path, quoted or not).
std::string ExtractCommandLineParams(std::string_view commandLine);

// The running process's parameters: its arguments joined by JoinCommandLine
// and taken by ExtractCommandLineParams.
std::string GetCommandLineParams();

// The texts Setup builds when it restarts itself; the old parameters follow
// after one space.
std::string BuildSkipUacParams(long long windowHandle, std::string_view oldParams);
std::string BuildPathParams(std::string_view folder, std::string_view oldParams);
