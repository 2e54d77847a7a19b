// Unicode text: UTF-8 inside the program, UTF-16 at the formats that need it,
// and the comparisons the program makes "without regard to case".
#pragma once

#include <string>
#include <string_view>

// Conversions. Invalid input never throws: an ill-formed UTF-8 sequence or an
// unpaired surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Whether s is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);
// Length in UTF-16 code units, the unit in which the program counts characters.
size_t Utf16Length(std::string_view s);

// Case-insensitive equality: Unicode simple case folding, code point by code
// point, the same in every locale. Texts whose UTF-16 lengths differ never
// compare equal.
bool SameText(std::string_view a, std::string_view b);
// The folding SameText compares with: one code point, or a whole text (read
// as NextCodePoint reads it). Anything that hashes or keys texts which
// SameText will compare must go through these, or equal texts could miss.
char32_t FoldCodePoint(char32_t c);
std::string FoldCase(std::string_view s);
// Case-insensitive ordinal three-way comparison (<0, 0, >0) on folded code points.
int CompareText(std::string_view a, std::string_view b);
// Whether s starts with prefix without regard to case.
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Position of the first case-insensitive occurrence of what in s, or npos.
size_t FindText(std::string_view s, std::string_view what);

// A control's caption as plain text: the "&" that marks the letter of its
// Alt shortcut goes, "&&" (a literal ampersand) becomes "&".
std::string StripHotkey(std::string_view caption);

// Locale-aware case mapping (the user's locale).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// ASCII-only case folding, for XML names and similar machine texts.
std::string AsciiLowerCase(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);

// Collation in the user's locale (LC_ALL / LC_COLLATE / LANG), as a person
// would sort names. caseSensitive=false ignores case differences (secondary
// strength); three-way result.
int CompareLocale(std::string_view a, std::string_view b, bool caseSensitive = false);

// Iterates code points of UTF-8 text; returns U+FFFD for malformed bytes and
// advances at least one byte.
char32_t NextCodePoint(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
