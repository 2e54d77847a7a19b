/*
 * Implements UTF-8 decoding and encoding, conversion to and from UTF-16, and code-point case
 * folding with ICU's simple fold, plus the comparisons and searches built on them. NextCodePoint
 * is the single decoder every other routine uses, so all of them treat malformed bytes the same
 * way, as one U+FFFD per bad byte. Locale-dependent case mapping and collation read the user's
 * locale through platform::UserCollationLocale. The two collators are created once, on the first
 * CompareLocale call.
 */
#include "QEL.Text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <string>

#include "Platform.Locale.h"

// Precondition: pos < s.size(), since the lead byte is read unchecked.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len;
  char32_t cp, min;
  // The lead byte gives the sequence length, its payload bits and the smallest code point that
  // length may encode; bytes 0x80 to 0xBF and 0xF8 and above are rejected. Example: C3 A9 gives
  // len 2, then 0x03 << 6 | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++pos; return 0xFFFD; }
  if (pos + size_t(len) > s.size()) { ++pos; return 0xFFFD; }
  for (int i = 1; i < len; ++i) {
    unsigned char cc = byte(pos + size_t(i));
    if ((cc & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms (below min), surrogates and values above 0x10FFFF fail. Every failure advances
  // one byte only, so the following bytes are decoded afresh.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
  pos += size_t(len);
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Chooses 1 to 4 bytes by magnitude alone; the input value is not checked.
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t before = pos;
    char32_t cp = NextCodePoint(s, pos);
    // A real U+FFFD in the text decodes from the three bytes EF BF BD, while every error return
    // advances one byte. This test tells the two apart.
    if (cp == 0xFFFD && !(pos - before == 3 && static_cast<unsigned char>(s[before]) == 0xEF)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Every code point takes at least as many UTF-8 bytes as UTF-16 units, so the byte count is an
  // upper bound.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = NextCodePoint(s, pos);
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 +
    // 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

size_t Utf16Length(std::string_view s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) n += NextCodePoint(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

char32_t FoldCodePoint(char32_t c) {
  // ASCII is folded inline; everything else uses ICU's simple fold, which maps one code point to
  // exactly one.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) AppendUtf8(out, FoldCodePoint(NextCodePoint(s, pos)));
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = FoldCodePoint(NextCodePoint(a, i)), y = FoldCodePoint(NextCodePoint(b, j));
    // Orders by folded code point values, not by collation, and a text that is a prefix of the
    // other sorts first.
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

// Advances pos through s as what is matched; an empty what matches at any position.
static bool MatchesAt(std::string_view s, size_t pos, std::string_view what, size_t* end) {
  size_t j = 0;
  while (j < what.size()) {
    if (pos >= s.size()) return false;
    if (FoldCodePoint(NextCodePoint(s, pos)) != FoldCodePoint(NextCodePoint(what, j))) return false;
  }
  if (end) *end = pos;
  return true;
}

bool StartsText(std::string_view prefix, std::string_view s) { return MatchesAt(s, 0, prefix, nullptr); }

bool EndsText(std::string_view suffix, std::string_view s) {
  // Walk candidate start positions on code-point boundaries.
  for (size_t pos = 0; pos <= s.size();) {
    size_t end;
    if (MatchesAt(s, pos, suffix, &end) && end == s.size()) return true;
    if (pos == s.size()) break;
    NextCodePoint(s, pos);
  }
  return false;
}

size_t FindText(std::string_view s, std::string_view what) {
  // An empty what is found at position 0.
  for (size_t pos = 0; pos <= s.size();) {
    if (MatchesAt(s, pos, what, nullptr)) return pos;
    if (pos == s.size()) break;
    NextCodePoint(s, pos);
  }
  return std::string_view::npos;
}

static icu::Locale UserLocale() {
  std::string id = platform::UserCollationLocale();
  if (id.empty()) return icu::Locale("en_US");
  // Drops an encoding suffix, so "de_DE.UTF-8" becomes "de_DE".
  id = id.substr(0, id.find('.'));
  if (id == "C" || id == "POSIX") return icu::Locale("en_US_POSIX");
  return icu::Locale(id.c_str());
}

std::string UpperCase(std::string_view s) {
  std::string out;
  // The locale is read again on every call.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))).toUpper(UserLocale()).toUTF8String(out);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))).toLower(UserLocale()).toUTF8String(out);
  return out;
}

std::string AsciiLowerCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // Lengths are compared in bytes, and only A to Z is folded.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {
struct Collators {
  std::unique_ptr<icu::Collator> sensitive, insensitive;
  Collators() {
    UErrorCode err = U_ZERO_ERROR;
    sensitive.reset(icu::Collator::createInstance(UserLocale(), err));
    err = U_ZERO_ERROR;
    insensitive.reset(icu::Collator::createInstance(UserLocale(), err));
    // Secondary strength ignores case differences but still tells accented letters apart.
    if (insensitive) insensitive->setStrength(icu::Collator::SECONDARY);
  }
};
}  // namespace

int CompareLocale(std::string_view a, std::string_view b, bool caseSensitive) {
  static Collators collators;  // compare() is const and thread-safe
  icu::Collator* c = caseSensitive ? collators.sensitive.get() : collators.insensitive.get();
  // When a collator could not be created, falls back to a byte comparison or CompareText.
  if (!c) return caseSensitive ? a.compare(b) : CompareText(a, b);
  UErrorCode err = U_ZERO_ERROR;
  auto r = c->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())), icu::StringPiece(b.data(), int32_t(b.size())), err);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string StripHotkey(std::string_view caption) {
  std::string text;
  text.reserve(caption.size());
  // A single "&" is dropped and "&&" becomes one "&". "Save &As && Close" gives "Save As & Close",
  // and a trailing "&" disappears.
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        text += '&';
        ++i;
      }
      continue;
    }
    text += caption[i];
  }
  return text;
}
