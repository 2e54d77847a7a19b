/*
 * Parses label markup in two passes: qeTokenizeMarkup cuts the text into tags, line breaks,
 * spaces, delimiters and words, and qeParseMarkup walks those tokens with a stack of open tags.
 * After every tag the stack is folded into one style by StyleOf. Each piece of text is then
 * appended as a run, and consecutive pieces with equal style and link share a run. Words outside a
 * URL span go through qeDetectMarkupLink, which tries the PCRE2 e-mail pattern and then the URL
 * checks. qeFindTextLinks reuses the tokenizer with tags and escapes off to locate URLs in plain
 * prose.
 */
#include "QEL.Text.Markup.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>

#include "QEL.Text.h"

namespace {

// qeParseMarkup ignores any opening tag past this many open at once, which also bounds the stack
// StyleOf walks after every tag.
constexpr std::size_t kMaxOpenTags = 64;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

enum class TagKind { Flag, Valued };

// Whether name (upper case) is a tag, and whether it takes a value.
bool LookUpTag(const std::string& name, TagKind& kind) {
  static const struct {
    const char* name;
    TagKind kind;
  } tags[] = {{"B", TagKind::Flag},         {"I", TagKind::Flag},          {"U", TagKind::Flag},
              {"S", TagKind::Flag},         {"BIG", TagKind::Flag},        {"SMALL", TagKind::Flag},
              {"COLOR", TagKind::Valued},   {"BACKCOLOR", TagKind::Valued}, {"SIZE", TagKind::Valued},
              {"URL", TagKind::Valued}};
  for (const auto& t : tags)
    if (name == t.name) {
      kind = t.kind;
      return true;
    }
  return false;
}

// A tag at text[pos] ("["); its length, or 0 when there is none.
std::size_t MatchTag(std::string_view text, std::size_t pos, TQELMarkupToken& token) {
  std::size_t i = pos + 1;
  const bool closing = i < text.size() && text[i] == '/';
  if (closing) ++i;
  // Reads up to 16 ASCII letters, upper-cased. A longer name leaves a letter where "]" or "=" must
  // follow, so the tag is rejected below.
  std::string name;
  while (i < text.size() && IsAsciiLetter(text[i]) && name.size() < 16) name.push_back(AsciiUpper(text[i++]));
  TagKind kind;
  if (name.empty() || !LookUpTag(name, kind)) return 0;
  std::string value;
  bool hasValue = false;
  // The value runs up to "]" and may hold spaces or "[". It stops at CR or LF, so a tag never
  // spans lines and an unterminated one fails the "]" check.
  if (i < text.size() && text[i] == '=') {
    hasValue = true;
    ++i;
    while (i < text.size() && text[i] != ']' && text[i] != '\r' && text[i] != '\n') value.push_back(text[i++]);
  }
  if (i >= text.size() || text[i] != ']') return 0;
  // A closing tag must have no value. An opening tag must have a value exactly when its kind is
  // Valued, and that value must not be empty. "[B=1]" and "[URL]" are rejected and become plain
  // text.
  if (closing ? hasValue : (hasValue != (kind == TagKind::Valued) || (hasValue && value.empty()))) return 0;
  token.Kind = TQELMarkupTokenKind::Tag;
  token.TagName = name;
  token.Value = value;
  token.Closing = closing;
  // Example: "[color=Red]" at pos 0 gives TagName "COLOR", Value "Red", Closing false and a length
  // of 11 bytes.
  token.Text = std::string(text.substr(pos, i + 1 - pos));
  return i + 1 - pos;
}

// The code point at text[pos] and its length in bytes (1 for a byte that
// does not start valid UTF-8).
char32_t PeekCodePoint(std::string_view text, std::size_t pos, std::size_t& length) {
  std::size_t p = pos;
  const char32_t c = NextCodePoint(text, p);
  length = p - pos;
  return c;
}

// "[" is a delimiter, so a tag never starts inside a word.
bool EndsWord(std::string_view text, std::size_t pos, bool escapes) {
  const char c = text[pos];
  if (c == '\r' || c == '\n' || IsSpace(c)) return true;
  // escapes mirrors the tokenizer's EscapedLineBreaks, so a word stops exactly where a "\n" escape
  // would become a line break token.
  if (c == '\\' && escapes && pos + 1 < text.size() && text[pos + 1] == 'n') return true;
  std::size_t n;
  return qeIsMarkupDelimiter(PeekCodePoint(text, pos, n));
}

struct OpenTag {
  std::string name;
  std::string value;
};

// Rebuilds the style from a default each time, outermost tag first. An inner tag therefore
// overrides an outer one: the innermost COLOR or URL wins, and BIG/SMALL factors multiply in
// order. link is cleared first so it is empty when no URL tag is open.
TQELMarkupStyle StyleOf(const std::vector<OpenTag>& open, std::string& link) {
  TQELMarkupStyle s;
  link.clear();
  for (const OpenTag& t : open) {
    if (t.name == "B") s.Bold = true;
    else if (t.name == "I") s.Italic = true;
    else if (t.name == "U") s.Underline = true;
    else if (t.name == "S") s.Strike = true;
    else if (t.name == "BIG") s.SizeFactor *= 1.1;
    else if (t.name == "SMALL") s.SizeFactor *= 0.9;
    else if (t.name == "COLOR") s.HasColor = qeParseMarkupColor(t.value, s.Color) || s.HasColor;
    else if (t.name == "BACKCOLOR") s.HasBackColor = qeParseMarkupColor(t.value, s.BackColor) || s.HasBackColor;
    else if (t.name == "URL") link = t.value;
    else if (t.name == "SIZE") {
      const std::string& v = t.value;
      char* end = nullptr;
      const bool isDecimal = v.find('.') != std::string::npos;
      // For an empty value strtod is not called and end stays null. readable is then false and
      // v[0] is never read.
      const double d = v.empty() ? 0 : std::strtod(v.c_str(), &end);
      const bool readable = end && *end == '\0' && (v[0] >= '0' && v[0] <= '9');
      // A whole number from 1 to 1000 sets points and resets the factor, so "[BIG][SIZE=12]" gives
      // 12 pt at factor 1. A value with a dot from above 0.05 to 20 multiplies instead:
      // "[SIZE=1.5][BIG]" gives factor 1.65. Anything else, such as "abc" or "0", leaves the style
      // unchanged.
      if (readable && !isDecimal && d >= 1 && d <= 1000) {
        s.SizePoints = d;
        s.SizeFactor = 1;
      } else if (readable && isDecimal && d > 0.05 && d <= 20) {
        s.SizeFactor *= d;
      }
    }
  }
  return s;
}

// The e-mail pattern, compiled once.
struct EmailPattern {
  // Stays null when compilation fails; qeIsEmailAddress then rejects every word.
  pcre2_code* code = nullptr;
  EmailPattern() {
    static const char pattern[] =
        "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$";
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_DOLLAR_ENDONLY, "$" matches only at the very end, so a word with a trailing
    // newline cannot pass.
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_DOLLAR_ENDONLY, &error,
                         &offset, nullptr);
  }
  ~EmailPattern() { pcre2_code_free(code); }
};

}  // namespace

bool qeIsMarkupDelimiter(char32_t c) {
  switch (c) {
    case '[': case ']': case '(': case ')': case '\\':
    case 0x200B:                                      // zero-width space
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:  // curly quotes
    case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:  // full-width ( ) , : ; ?
    case 0x060C:                                      // Arabic comma
    case 0x3000:                                      // ideographic space
    case 0x3001: case 0x3002:                         // 、 。
    case 0x300C: case 0x300D: case 0x300E: case 0x300F:  // 「 」 『 』
    case 0x300A: case 0x300B: case 0x3008: case 0x3009:  // 《 》 〈 〉
    case 0x3014: case 0x3015:                         // 〔 〕
      return true;
    default: return false;
  }
}

std::vector<TQELMarkupToken> qeTokenizeMarkup(std::string_view text, const TQELMarkupSettings& settings) {
  std::vector<TQELMarkupToken> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    TQELMarkupToken t;
    const char c = text[pos];
    // A tag is tried first. If the "[" starts no valid tag it falls through and, being a
    // delimiter, becomes a one-character Delimiter token.
    if (c == '[' && settings.Tags) {
      if (std::size_t n = MatchTag(text, pos, t)) {
        tokens.push_back(std::move(t));
        pos += n;
        continue;
      }
    }
    std::size_t n = 0;
    if (c == '\r' || c == '\n') {
      t.Kind = TQELMarkupTokenKind::LineBreak;
      // "\r\n" is consumed as a single break; a lone CR or LF is one byte.
      n = c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    } else if (c == '\\' && settings.EscapedLineBreaks && pos + 1 < text.size() && text[pos + 1] == 'n') {
      t.Kind = TQELMarkupTokenKind::LineBreak;
      n = 2;
    } else if (IsSpace(c)) {
      t.Kind = TQELMarkupTokenKind::Space;
      while (pos + n < text.size() && IsSpace(text[pos + n])) ++n;
    } else if (std::size_t len; qeIsMarkupDelimiter(PeekCodePoint(text, pos, len))) {
      t.Kind = TQELMarkupTokenKind::Delimiter;
      n = len;
    } else {
      t.Kind = TQELMarkupTokenKind::Word;
      // The first code point is always taken, even an invalid byte, so n is at least 1 and the
      // outer loop always advances.
      PeekCodePoint(text, pos, n);
      while (pos + n < text.size() && !EndsWord(text, pos + n, settings.EscapedLineBreaks)) {
        std::size_t len;
        PeekCodePoint(text, pos + n, len);
        n += len;
      }
    }
    t.Text = std::string(text.substr(pos, n));
    tokens.push_back(std::move(t));
    pos += n;
  }
  return tokens;
}

std::vector<TQELMarkupRun> qeParseMarkup(std::string_view text, const TQELMarkupSettings& settings) {
  std::vector<TQELMarkupRun> runs;
  std::vector<OpenTag> open;
  std::string spanLink;
  TQELMarkupStyle style;
  // A piece joins the previous run only when that run is not a line break and has the same link
  // and style. "[B]a b" therefore yields a single run "a b".
  auto add = [&runs](std::string_view piece, const TQELMarkupStyle& s, const std::string& link) {
    if (piece.empty()) return;
    if (!runs.empty() && !runs.back().LineBreak && runs.back().Link == link && runs.back().Style == s) {
      runs.back().Text.append(piece);
      return;
    }
    runs.push_back({std::string(piece), s, link, false});
  };
  for (const TQELMarkupToken& t : qeTokenizeMarkup(text, settings)) {
    switch (t.Kind) {
      case TQELMarkupTokenKind::Tag:
        if (!t.Closing) {
          // Opening tags past the cap are dropped without any trace on the stack.
          if (open.size() < kMaxOpenTags) open.push_back({t.TagName, t.Value});
        } else {
          for (std::size_t i = open.size(); i-- > 0;)
            if (open[i].name == t.TagName) {
              open.erase(open.begin() + std::ptrdiff_t(i));
              break;
            }
        }
        style = StyleOf(open, spanLink);
        break;
      case TQELMarkupTokenKind::LineBreak: {
        TQELMarkupRun r;
        // A line break run has empty text and the current style. Because add never appends to a
        // line break run, the text after it starts a new run.
        r.LineBreak = true;
        r.Style = style;
        runs.push_back(std::move(r));
        break;
      }
      case TQELMarkupTokenKind::Word:
        // Only words are offered to the detectors, and only outside a URL span. Spaces and
        // delimiters inherit the span link or none, so a detected URL followed by a space ends its
        // run there.
        add(t.Text, style, spanLink.empty() ? qeDetectMarkupLink(t.Text, settings) : spanLink);
        break;
      default: add(t.Text, style, spanLink); break;
    }
  }
  return runs;
}

bool qeIsEmailAddress(std::string_view word) {
  // The pattern is compiled on the first call and reused afterwards.
  static const EmailPattern pattern;
  // Words without "@" are rejected before any PCRE2 allocation.
  if (!pattern.code || word.find('@') == std::string_view::npos) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  if (!match || !context) return false;
  // The match limit caps backtracking. Hitting it makes pcre2_match return a negative code, which
  // counts as no match.
  pcre2_set_match_limit(context.get(), 100000);
  return pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(word.data()), word.size(), 0, 0, match.get(),
                     context.get()) >= 0;
}

bool qeLooksLikeURL(std::string_view text) {
  for (std::size_t i = text.find(':'); i != std::string_view::npos; i = text.find(':', i + 1))
    if (i + 2 < text.size() && text[i + 1] == text[i + 2] && (text[i + 1] == '/' || text[i + 1] == '\\')) return true;
  return false;
}

std::string qeDetectMarkupLink(std::string_view word, const TQELMarkupSettings& settings) {
  // E-mail is tried before URLs, so a word matching both gets a mailto link.
  if (settings.DetectEmails && qeIsEmailAddress(word)) return "mailto:" + std::string(word);
  if (settings.DetectURLs) {
    if (qeLooksLikeURL(word)) return std::string(word);
    if (word.size() > 4 && StartsText("www.", word) && word.find('.', 4) != std::string_view::npos)
      return "https://" + std::string(word);
  }
  return "";
}

bool qeParseMarkupColor(std::string_view value, std::uint32_t& rgb) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Only "#" followed by exactly 3 or 6 hex digits is accepted; other lengths or a non-hex digit
  // return false and leave rgb untouched.
  if (!value.empty() && value[0] == '#') {
    const std::string_view digits = value.substr(1);
    if (digits.size() != 6 && digits.size() != 3) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
      const int h = hex(c);
      if (h < 0) return false;
      v = v * 16 + std::uint32_t(h);
      // In the short form each digit is shifted in twice, so "#f80" builds 0xFF8800.
      if (digits.size() == 3) v = v * 16 + std::uint32_t(h);
    }
    rgb = v;
    return true;
  }
  static const struct {
    const char* name;
    std::uint32_t rgb;
  } names[] = {{"black", 0x000000},  {"white", 0xFFFFFF}, {"gray", 0x808080},  {"grey", 0x808080},
               {"silver", 0xC0C0C0}, {"red", 0xFF0000},   {"maroon", 0x800000}, {"green", 0x008000},
               {"lime", 0x00FF00},   {"blue", 0x0000FF},  {"navy", 0x000080},   {"yellow", 0xFFFF00},
               {"orange", 0xFFA500}, {"purple", 0x800080}, {"teal", 0x008080}};
  for (const auto& n : names)
    if (SameTextAscii(value, n.name)) {
      rgb = n.rgb;
      return true;
    }
  return false;
}

std::vector<TQELTextLink> qeFindTextLinks(std::string_view text) {
  std::vector<TQELTextLink> links;
  // DetectURLs keeps its default of true, so only the URL rules apply. With tags and escapes off,
  // "[" and "\" are plain delimiters and "\n" stays text.
  TQELMarkupSettings urls;
  urls.DetectEmails = false;
  urls.Tags = false;
  urls.EscapedLineBreaks = false;
  std::size_t start = 0;
  for (const TQELMarkupToken& t : qeTokenizeMarkup(text, urls)) {
    const std::size_t at = start;
    // The tokens cover the text byte for byte with no gaps, so the running sum of their lengths is
    // each token's byte offset.
    start += t.Text.size();
    if (t.Kind != TQELMarkupTokenKind::Word) continue;
    // Brackets are delimiters already; what ends a sentence is cut off.
    std::string_view word = t.Text;
    while (!word.empty() && std::string_view(".,;:!?'\"").find(word.back()) != std::string_view::npos)
      word.remove_suffix(1);
    if (word.empty() || qeDetectMarkupLink(word, urls).empty()) continue;
    links.push_back({at, word.size(), std::string(word)});
  }
  return links;
}
