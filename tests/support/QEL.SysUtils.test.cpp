/*
 * Pins down the string formatting, case-insensitive text, UTF-8/UTF-16 conversion and
 * integer-parsing helpers through fixed examples, including malformed inputs that they must
 * tolerate rather than reject.
 */
#include "QEL.SysUtils.h"
#include "QEL.Text.h"

#include <gtest/gtest.h>

TEST(Format, Directives) {
  EXPECT_EQ(Format("Cannot install update on v%s", "5.50"), "Cannot install update on v5.50");
  EXPECT_EQ(Format("LZMA Error (%d)", 9), "LZMA Error (9)");
  EXPECT_EQ(Format("/%s=%d %s", "SKIPUAC", 131602, "/AUTO"), "/SKIPUAC=131602 /AUTO");
  // %03d puts the sign before the zeros, giving -05, and %u prints -1 as 4294967295, its 32-bit
  // unsigned value.
  EXPECT_EQ(Format("%.2d|%5d|%-3d|%03d|%x|%X|%%|%u", 7, 42, 1, -5, 255, 255, -1),
            "07|   42|1  |-05|ff|FF|%|4294967295");
  EXPECT_EQ(Format("%s and %s", "one"), "one and ");  // missing arguments never throw
  // An unknown directive is copied literally and consumes no argument, so "x" still fills the
  // following %s.
  EXPECT_EQ(Format("%q %s", "x"), "%q x");
}

TEST(Text, CaseInsensitiveComparison) {
  EXPECT_TRUE(SameText("Uninstall.EXE", "uninstall.exe"));
  // Case folding covers Cyrillic as well as ASCII.
  EXPECT_TRUE(SameText("ПРИВЕТ", "привет"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_TRUE(StartsText("/OPT/", "/opt/ORVO/"));
  EXPECT_TRUE(EndsText(".LNG", "English.lng"));
  EXPECT_EQ(FindText("Hello World", "WORLD"), 6u);
  EXPECT_LT(CompareText("a", "B"), 0);
}

TEST(Text, Utf16RoundTripAndBadInput) {
  const std::string s = "Grüße 😀";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  // The seven characters count as 8 because Utf16Length counts UTF-16 code units.
  EXPECT_EQ(Utf16Length(s), 8u);  // the emoji is two code units
  EXPECT_TRUE(IsValidUtf8(s));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));     // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  // Invalid input is replaced by U+FFFD in both directions; a lone surrogate comes out as that
  // character's three UTF-8 bytes.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), std::u16string(u"a\uFFFD"));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(SysUtils, IntegersAndTrim) {
  EXPECT_EQ(StrToIntDef("131602", 0), 131602);
  EXPECT_EQ(StrToIntDef("-5", 0), -5);
  EXPECT_EQ(StrToIntDef("12x", 0), 0);
  EXPECT_EQ(StrToIntDef("", 7), 7);
  // A value beyond the int range returns the default instead of wrapping; trailing junk also does,
  // as "12x" shows.
  EXPECT_EQ(StrToIntDef("99999999999", 3), 3);
  EXPECT_EQ(Trim("\t x y \r\n"), "x y");
}
