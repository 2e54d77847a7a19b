/*
 * Checks text decoding and encoding across byte-order marks, strict UTF-8, the ANSI code-page
 * fallback and named encodings. DecodeText returns UTF-8 text and reports what it detected through
 * its out parameter. EncodeText goes the other way and writes marked UTF-8 when the target code
 * page cannot hold the text. The default ANSI code page is process-wide state, so the second test
 * resets it with 0 when it is done.
 */
#include "QEL.Encoding.h"

#include <gtest/gtest.h>

TEST(Encoding, DecodesWithMarksStrictUtf8AndTheAnsiFallback) {
  struct Case {
    std::string bytes;
    std::string text;
    // The encoding DecodeText must report through its out parameter.
    TEncoding detected;
  } cases[] = {
      {"\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9", TEncoding::UTF8()},
      {std::string("\xFF\xFE\xE9\x00", 4), "\xC3\xA9", TEncoding::Unicode()},
      {std::string("\xFE\xFF\x00\xE9", 4), "\xC3\xA9", TEncoding::BigEndianUnicode()},
      {"caf\xC3\xA9", "caf\xC3\xA9", TEncoding::UTF8NoMark()},
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", TEncoding::CodePage(1252)},
      // A mark decides the encoding whatever follows it: what does not decode
      // in it becomes U+FFFD, and the rest is read as the mark says.
      {"\xEF\xBB\xBF\xC3\xA9\xE9", "\xC3\xA9\xEF\xBF\xBD", TEncoding::UTF8()},
      {std::string("\xFF\xFE" "a\x00\x00\xD8" "b\x00", 8), "a\xEF\xBF\xBD" "b", TEncoding::Unicode()},
      {std::string("\xFE\xFF\x00" "a\xDC\x00", 6), "a\xEF\xBF\xBD", TEncoding::BigEndianUnicode()},
      {std::string("\xFF\xFE" "a\x00" "b", 5), "a\xEF\xBF\xBD", TEncoding::Unicode()},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", TEncoding::Unicode()},
  };
  for (const auto& c : cases) {
    TEncoding d;
    // DecodeText fills d as it decodes, so the text is checked first and then the detection.
    EXPECT_EQ(DecodeText(c.bytes, d), c.text) << c.text;
    EXPECT_TRUE(d == c.detected) << c.text << ": " << d.Name();
  }
}

TEST(Encoding, DefaultAnsiCodePageAndNamesResolve) {
  // Unmarked bytes that are not valid UTF-8 fall back to the default ANSI code page, here set to
  // 1251.
  SetDefaultAnsiCodePage(1251);
  TEncoding d;
  EXPECT_EQ(DecodeText("\xCF\xF0", d), "\xD0\x9F\xD1\x80");
  EXPECT_EQ(d.GetCodePage(), 1251);
  // Passing 0 resets the default, and the effective page goes back to 1252.
  SetDefaultAnsiCodePage(0);
  EXPECT_EQ(EffectiveAnsiCodePage(), 1252);

  TEncoding e;
  ASSERT_TRUE(TEncoding::FromName("windows-1251", e));
  EXPECT_EQ(e.GetCodePage(), 1251);
  // FromName accepts ISO names as well as Windows ones, and Decode converts through the page it
  // resolved.
  ASSERT_TRUE(TEncoding::FromName("ISO-8859-5", e));
  std::string text;
  ASSERT_TRUE(e.Decode("\xBF", text));
  EXPECT_EQ(text, "\xD0\x9F");
  EXPECT_FALSE(TEncoding::FromName("no-such-encoding", e));
}

TEST(Encoding, TextThatACodePageCannotHoldIsWrittenAsMarkedUtf8) {
  EXPECT_EQ(EncodeText("caf\xC3\xA9", TEncoding::CodePage(1252)), "caf\xE9");
  // Text that 1252 cannot represent is written as UTF-8 behind its three-byte mark rather than
  // lost.
  EXPECT_EQ(EncodeText("\xD0\x9F", TEncoding::CodePage(1252)), "\xEF\xBB\xBF\xD0\x9F");
}
