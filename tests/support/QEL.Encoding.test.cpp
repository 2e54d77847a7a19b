#include "QEL.Encoding.h"

#include <gtest/gtest.h>

TEST(Encoding, DecodesWithMarksStrictUtf8AndTheAnsiFallback) {
  struct Case {
    std::string bytes;
    std::string text;
    TEncoding detected;
  } cases[] = {
      {"\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9", TEncoding::UTF8()},
      {std::string("\xFF\xFE\xE9\x00", 4), "\xC3\xA9", TEncoding::Unicode()},
      {std::string("\xFE\xFF\x00\xE9", 4), "\xC3\xA9", TEncoding::BigEndianUnicode()},
      {"caf\xC3\xA9", "caf\xC3\xA9", TEncoding::UTF8NoMark()},
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", TEncoding::CodePage(1252)},
      // A UTF-8 mark over bytes that are not UTF-8: the ANSI code page takes over.
      {"\xEF\xBB\xBF\xE9", "\xC3\xA9", TEncoding::CodePage(1252)},
  };
  for (const auto& c : cases) {
    TEncoding d;
    EXPECT_EQ(DecodeText(c.bytes, d), c.text);
    EXPECT_TRUE(d == c.detected) << d.Name();
  }
}

TEST(Encoding, DefaultAnsiCodePageAndNamesResolve) {
  SetDefaultAnsiCodePage(1251);
  TEncoding d;
  EXPECT_EQ(DecodeText("\xCF\xF0", d), "\xD0\x9F\xD1\x80");
  EXPECT_EQ(d.GetCodePage(), 1251);
  SetDefaultAnsiCodePage(0);
  EXPECT_EQ(EffectiveAnsiCodePage(), 1252);

  TEncoding e;
  ASSERT_TRUE(TEncoding::FromName("windows-1251", e));
  EXPECT_EQ(e.GetCodePage(), 1251);
  ASSERT_TRUE(TEncoding::FromName("ISO-8859-5", e));
  std::string text;
  ASSERT_TRUE(e.Decode("\xBF", text));
  EXPECT_EQ(text, "\xD0\x9F");
  EXPECT_FALSE(TEncoding::FromName("no-such-encoding", e));
}

TEST(Encoding, TextThatACodePageCannotHoldIsWrittenAsMarkedUtf8) {
  EXPECT_EQ(EncodeText("caf\xC3\xA9", TEncoding::CodePage(1252)), "caf\xE9");
  EXPECT_EQ(EncodeText("\xD0\x9F", TEncoding::CodePage(1252)), "\xEF\xBB\xBF\xD0\x9F");
}
