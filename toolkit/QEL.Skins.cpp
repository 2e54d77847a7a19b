/*
 * Turns skin text into a TQELSkin's items and answers typed lookups on them. Parse walks the text
 * line by line, skips comments and blank lines, and splits each line into an identifier and a
 * value. ParseValue then picks a colour, font, texture, integer or margins by the value's first
 * character or its tokens, or records a parent to inherit from. Load rejects duplicate
 * identifiers, resolves every inheritance chain to a concrete value, and replaces items_ only at
 * the end, so a failure at any step leaves the skin untouched. Errors travel as TFault exceptions
 * that carry a line number and become Load's error string.
 */
#include "QEL.Skins.h"

#include <charconv>
#include <optional>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Text from the input as it may appear in an error: printable ASCII, cut short.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  // Non-printable bytes, including every byte of a UTF-8 sequence, show as '?'. A 50-byte text
  // shows its first 40 bytes followed by "...", so an error message stays one short line.
  for (std::size_t i = 0; i < s.size() && i < 40; ++i) out += (s[i] >= 0x20 && s[i] < 0x7f) ? s[i] : '?';
  if (s.size() > 40) out += "...";
  return out + "\"";
}

// Segments of letters, digits and underscores, each starting with a letter or
// underscore, joined by single dots.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || s.size() > TQELSkin::MaxIdentifierLength) return false;
  // atStart is true before the first character and after each dot, where only a letter or
  // underscore may come. Ending with it true rejects a trailing dot or an empty text, so "a.b1"
  // passes while ".a", "a..b", "a." and "1a" fail.
  bool atStart = true;
  for (char c : s) {
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
    } else if (atStart ? IsLetter(c) : (IsLetter(c) || IsDigit(c))) {
      atStart = false;
    } else {
      return false;
    }
  }
  return !atStart;
}

std::vector<std::string_view> Tokens(std::string_view s) {
  // Splits on spaces and tabs only, and runs of them give no empty tokens: "  8 \t3 " gives "8"
  // and "3". The views point into s.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool LooksLikeInteger(std::string_view s) {
  // One optional sign and at least one digit: "-5" and "+5" pass, while "+", "5.0" and "0x5" fail.
  // The range is left to ParseInteger.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// An integer written as LooksLikeInteger accepts, when int holds it.
std::optional<int> ParseInteger(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped here. A value
  // beyond int, such as "3000000000", gives result_out_of_range and so nothing.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsResourceName(std::string_view s) {
  // Unlike an identifier, dots and hyphens may appear anywhere, so "logo.png" and "-x" both pass;
  // spaces and slashes do not.
  if (s.empty() || s.size() > TQELSkin::MaxIdentifierLength) return false;
  for (char c : s)
    if (!(IsLetter(c) || IsDigit(c) || c == '.' || c == '-')) return false;
  return true;
}

// One parsed line before inheritance is resolved. Line is kept for the messages Load raises later.
struct TRawItem {
  std::string Id;
  std::size_t Line = 0;
  std::string Parent;  // inherits this item when not empty
  TQELSkinValue Value;
};

// Thrown anywhere in the parsing and caught only in TQELSkin::Load, which turns it into the error
// string.
class TFault {
public:
  TFault(std::size_t line, std::string what) : line_(line), what_(std::move(what)) {}
  std::string Message() const { return "Skin, line " + std::to_string(line_) + ": " + what_; }

private:
  std::size_t line_;
  std::string what_;
};

TQELSkinValue ParseColor(std::size_t line, std::string_view v) {
  const std::string_view hex = v.substr(1);
  if ((hex.size() != 6 && hex.size() != 8) || Tokens(v).size() != 1)
    throw TFault(line, "bad colour " + Quoted(v) + " (#rrggbb or #aarrggbb)");
  // Alpha starts opaque. Six digits fill from the second byte, so "#112233" gives A 255, R 0x11, G
  // 0x22, B 0x33; eight digits fill all four bytes in A, R, G, B order.
  std::uint8_t b[4] = {255, 0, 0, 0};
  const std::size_t first = hex.size() == 8 ? 0 : 1;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw TFault(line, "bad colour " + Quoted(v) + " (#rrggbb or #aarrggbb)");
    b[first + i / 2] = std::uint8_t(hi * 16 + lo);
  }
  return TQELSkinColor{b[0], b[1], b[2], b[3]};
}

TQELSkinValue ParseFont(std::size_t line, std::string_view v) {
  // The family runs from the opening quote to the next quote, so it cannot contain a quote itself.
  // For "\"Sans Serif\" 9 bold" the family is "Sans Serif" and the rest is "9" and "bold".
  const std::size_t close = v.find('"', 1);
  if (close == std::string_view::npos) throw TFault(line, "bad font " + Quoted(v) + ": the family has no closing quote");
  const std::string_view family = Trim(v.substr(1, close - 1));
  if (family.empty()) throw TFault(line, "bad font " + Quoted(v) + ": empty family");
  if (family.size() > TQELSkin::MaxFamilyLength) throw TFault(line, "bad font " + Quoted(v) + ": family too long");
  for (char c : family)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw TFault(line, "bad font " + Quoted(v) + ": control character in the family");
  const std::vector<std::string_view> rest = Tokens(v.substr(close + 1));
  if (rest.empty()) throw TFault(line, "bad font " + Quoted(v) + ": missing size");
  // Only a plain integer is a size: "9.5" fails LooksLikeInteger and a number beyond int fails
  // ParseInteger, and both give the same message as 0 or 201.
  const std::optional<int> size = LooksLikeInteger(rest[0]) ? ParseInteger(rest[0]) : std::nullopt;
  if (!size || *size < 1 || *size > TQELSkin::MaxFontSize)
    throw TFault(line, "bad font " + Quoted(v) + ": the size must be 1 to " + std::to_string(TQELSkin::MaxFontSize) + " points");
  TQELSkinFont font{std::string(family), *size, false, false};
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] != "bold" && rest[i] != "italic")
      throw TFault(line, "bad font " + Quoted(v) + ": unknown style " + Quoted(rest[i]) + " (bold, italic)");
    // Each of bold and italic may come once, in either order; "bold bold" is rejected rather than
    // ignored.
    bool& flag = rest[i] == "bold" ? font.Bold : font.Italic;
    if (flag) throw TFault(line, "bad font " + Quoted(v) + ": style " + Quoted(rest[i]) + " given twice");
    flag = true;
  }
  return font;
}

TQELSkinValue ParseValue(std::size_t line, std::string_view v, std::string& parent) {
  // Parse hands over a trimmed, non-empty value, so v[0] and tokens[0] always exist.
  if (v[0] == '=') {
    const std::string_view ref = Trim(v.substr(1));
    if (!IsIdentifier(ref)) throw TFault(line, "bad identifier to inherit from " + Quoted(ref));
    // Only the parent's name is kept here; Load later gives this item the value found at the end
    // of its chain.
    parent = std::string(ref);
    return 0;
  }
  if (v[0] == '#') return ParseColor(line, v);
  if (v[0] == '"') return ParseFont(line, v);
  const std::vector<std::string_view> tokens = Tokens(v);
  if (tokens[0] == "texture") {
    if (tokens.size() != 2 || !IsResourceName(tokens[1])) throw TFault(line, "bad texture " + Quoted(v) + " (texture <resource name>)");
    return TQELSkinTexture{std::string(tokens[1])};
  }
  // Exactly one or four tokens, all integers, are accepted: "12" is an integer, "8 3 8 3" is
  // margins and "1 2" is an unknown form.
  bool allIntegers = tokens.size() == 1 || tokens.size() == 4;
  for (std::string_view t : tokens) allIntegers = allIntegers && LooksLikeInteger(t);
  if (!allIntegers) throw TFault(line, "unknown value form " + Quoted(v));
  int n[4] = {};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::optional<int> x = ParseInteger(tokens[i]);
    if (!x) throw TFault(line, "integer out of range " + Quoted(tokens[i]));
    // Each of the four margins is held to plus or minus MaxMargin, while a lone integer only has
    // to fit in an int.
    if (tokens.size() == 4 && (*x > TQELSkin::MaxMargin || *x < -TQELSkin::MaxMargin))
      throw TFault(line, "margin out of range " + Quoted(tokens[i]));
    n[i] = *x;
  }
  if (tokens.size() == 1) return n[0];
  return TQELSkinMargins{n[0], n[1], n[2], n[3]};
}

std::vector<TRawItem> Parse(std::string_view text) {
  if (text.size() > TQELSkin::MaxTextSize)
    throw TFault(1, "the skin is larger than " + std::to_string(TQELSkin::MaxTextSize) + " bytes");
  // A UTF-8 byte order mark is skipped only at the very start of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<TRawItem> items;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Every line counts, comments and blank ones too, so the numbers in messages match lines of
    // the text as written.
    ++lineNo;
    const std::size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    // Without a final newline the last line is the rest of the text. A final newline leaves text
    // empty, so no extra empty line is counted.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > TQELSkin::MaxLineLength)
      throw TFault(lineNo, "line longer than " + std::to_string(TQELSkin::MaxLineLength) + " characters");
    const std::string_view line = Trim(raw);
    // A '#' starts a comment only at the beginning of a line; after an identifier it starts a
    // colour.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line.substr(0, 2) == "//") continue;
    std::size_t idEnd = 0;
    while (idEnd < line.size() && !IsSpace(line[idEnd]) && line[idEnd] != '=') ++idEnd;
    const std::string_view id = line.substr(0, idEnd);
    if (!IsIdentifier(id)) throw TFault(lineNo, "bad identifier " + Quoted(id));
    const std::string_view value = Trim(line.substr(idEnd));
    if (value.empty()) throw TFault(lineNo, "\"" + std::string(id) + "\" has no value");
    if (items.size() >= TQELSkin::MaxItems)
      throw TFault(lineNo, "more than " + std::to_string(TQELSkin::MaxItems) + " items");
    TRawItem item;
    item.Id = std::string(id);
    item.Line = lineNo;
    item.Value = ParseValue(lineNo, value, item.Parent);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

bool TQELSkin::Load(std::string_view text, std::string& error) {
  try {
    std::vector<TRawItem> raw = Parse(text);
    // Keys view the Id strings inside raw, which stay in place until the final move. A repeated
    // identifier is reported at its second line, naming the first.
    std::map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto [at, added] = index.emplace(raw[i].Id, i);
      if (!added)
        throw TFault(raw[i].Line, "duplicate identifier \"" + raw[i].Id + "\" (first at line " +
                                      std::to_string(raw[at->second].Line) + ")");
    }
    // Each chain is walked once: items on the walk are marked, so that a walk
    // reaching a marked item has found a cycle, and a resolved item ends it.
    enum : std::uint8_t { Unseen, OnPath, Resolved };
    std::vector<std::uint8_t> state(raw.size(), Unseen);
    std::vector<std::size_t> path;
    // For c = b, b = a, a #fff, the walk from c marks c and b and stops at a, which has no parent,
    // then copies a's colour into b and c; a later walk from b stops at once because b is
    // Resolved. For a = b, b = a, the walk from a meets a again while it is OnPath and reports
    // "inheritance cycle a -> b -> a" at b's line.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      path.clear();
      std::size_t cur = i;
      while (state[cur] == Unseen && !raw[cur].Parent.empty()) {
        state[cur] = OnPath;
        path.push_back(cur);
        const auto found = index.find(raw[cur].Parent);
        if (found == index.end())
          throw TFault(raw[cur].Line, "\"" + raw[cur].Id + "\" inherits \"" + raw[cur].Parent + "\", which the skin does not have");
        const std::size_t next = found->second;
        if (state[next] == OnPath) {
          std::string cycle;
          std::size_t from = 0;
          while (path[from] != next) ++from;
          // At most eight names of the cycle are listed, so a long cycle still gives a short
          // message.
          for (std::size_t k = from, shown = 0; k < path.size(); ++k, ++shown) {
            if (shown == 8) {
              cycle += "... -> ";
              break;
            }
            cycle += raw[path[k]].Id + " -> ";
          }
          throw TFault(raw[cur].Line, "inheritance cycle " + cycle + raw[next].Id);
        }
        cur = next;
      }
      // cur is now an item with no parent or one already resolved, so its value is final for
      // everything on the path.
      state[cur] = Resolved;
      for (std::size_t p : path) {
        raw[p].Value = raw[cur].Value;
        state[p] = Resolved;
      }
    }
    // Built in a local map and moved in as the last step, after the last point where a TFault can
    // be thrown.
    std::map<std::string, TQELSkinValue, std::less<>> items;
    for (TRawItem& item : raw) items.emplace(std::move(item.Id), std::move(item.Value));
    items_ = std::move(items);
    return true;
  } catch (const TFault& fault) {
    error = fault.Message();
    return false;
  }
}

const TQELSkinValue* TQELSkin::Find(std::string_view id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

std::vector<std::string> TQELSkin::Identifiers() const {
  std::vector<std::string> ids;
  ids.reserve(items_.size());
  for (const auto& [id, value] : items_) ids.push_back(id);
  return ids;
}

namespace {
// Returns null both for a missing item and for one holding another alternative, so Integer on a
// colour item returns its fallback.
template <typename T>
const T* As(const TQELSkinValue* v) {
  return v ? std::get_if<T>(v) : nullptr;
}
}  // namespace

TQELSkinColor TQELSkin::Color(std::string_view id, TQELSkinColor fallback) const {
  const auto* v = As<TQELSkinColor>(Find(id));
  return v ? *v : fallback;
}

TQELSkinFont TQELSkin::Font(std::string_view id, const TQELSkinFont& fallback) const {
  const auto* v = As<TQELSkinFont>(Find(id));
  return v ? *v : fallback;
}

TQELSkinMargins TQELSkin::Margins(std::string_view id, TQELSkinMargins fallback) const {
  const auto* v = As<TQELSkinMargins>(Find(id));
  return v ? *v : fallback;
}

int TQELSkin::Integer(std::string_view id, int fallback) const {
  const auto* v = As<int>(Find(id));
  return v ? *v : fallback;
}

std::string TQELSkin::Texture(std::string_view id, const std::string& fallback) const {
  const auto* v = As<TQELSkinTexture>(Find(id));
  return v ? v->Resource : fallback;
}
