/*
 * Checks the string list: splitting text into lines, name=value lookup, plain and logical sorting,
 * duplicate removal, and loading and saving through byte-order marks, damaged input included.
 * Lines and Make convert between a list and plain containers.
 */
#include "QEL.Classes.StringList.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestFiles.h"

namespace {

std::vector<std::string> Lines(const TQELStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l.Strings(i));
  return out;
}

TQELStringList Make(std::initializer_list<const char*> lines) {
  TQELStringList l;
  for (auto s : lines) l.Add(s);
  return l;
}

TEST(StringList, TextSplitsAtEveryLineBreakAndKeepsEmptyLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\xE2\x80\xA8" "b", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\n", {""}},
      {"", {}},
      {"\r\r\n", {"", ""}},
  };
  // Every line-break form ends a line, and a trailing break adds no empty line; "\r\r\n" is two
  // breaks, a lone "\r" followed by "\r\n".
  for (const auto& c : cases) {
    TQELStringList l;
    l.SetText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << c.text;
  }
  auto l = Make({"x", "", "y"});
  // Text ends every line with CRLF, the last one too.
  EXPECT_EQ(l.Text(), "x\r\n\r\ny\r\n");
}

TEST(StringList, NamesValuesAndLookupFromTheEnd) {
  auto l = Make({"a=1", "plain", "A=2", "b==x", "a=b=c"});
  // A line without '=' has an empty name and its whole text as value; a value is split at the
  // first '=' only, so "b==x" gives "=x".
  EXPECT_EQ(l.Names(1), "");
  EXPECT_EQ(l.ValueFromIndex(1), "plain");
  EXPECT_EQ(l.ValueFromIndex(3), "=x");
  EXPECT_EQ(l.Strings(99), "");
  // Later lines win, case ignored; a name containing the separator still matches.
  EXPECT_EQ(l.IndexOfName("a"), 4);
  EXPECT_EQ(l.IndexOfName("a=b"), 4);
  EXPECT_EQ(l.IndexOfName("plain"), -1);
  l.Delete(4);
  EXPECT_EQ(l.IndexOfName("a"), 2);
  EXPECT_EQ(l.GetValue("A"), "2");
  l.IgnoreCase = false;
  EXPECT_EQ(l.IndexOfName("a"), 0);
  EXPECT_EQ(l.IndexOf("PLAIN"), -1);
  l.IgnoreCase = true;
  EXPECT_EQ(l.IndexOf("PLAIN"), 1);
  // SetValue appends a name it cannot find and rewrites an existing one in place, as "b" at index
  // 3 shows.
  l.SetValue("new", "v");
  l.SetValue("b", "y");
  EXPECT_EQ(l.Strings(3), "b=y");
  EXPECT_EQ(l.Strings(l.Count() - 1), "new=v");
}

TEST(StringList, SortsAndRemovesDuplicates) {
  auto l = Make({"b", "c", "a", "b"});
  l.Sort();
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "b", "c"}));

  auto n = Make({"file10", "File2", "file1", "file\xEF\xBC\x93", "file02b", "a"});
  // Digit runs compare by number and case is ignored, so file1, File2, file02b and file10 come in
  // that order.
  n.SortLogical();
  EXPECT_EQ(Lines(n), (std::vector<std::string>{"a", "file1", "File2", "file02b", "file\xEF\xBC\x93", "file10"}));

  auto d = Make({"x", "X", "y", "x", "\xC3\x84", "\xC3\xA4"});
  // Three later repeats go and the first of each group stays; the test expects the sixth entry to
  // count as a repeat of the fifth. With IgnoreCase off, "X" differs from "x" and nothing is
  // removed.
  EXPECT_EQ(d.RemoveDuplicates(), 3);
  EXPECT_EQ(Lines(d), (std::vector<std::string>{"x", "y", "\xC3\x84"}));
  d.IgnoreCase = false;
  d.Add("X");
  EXPECT_EQ(d.RemoveDuplicates(), 0);
}

TEST(StringList, LogicalSortOfAlargeListMatchesTheSingleThreadedOrder) {
  TQELStringList big;
  // 3001 is prime and 7919 is not a multiple of it, so the 3000 names are distinct, which the
  // strict check below needs.
  for (int i = 0; i < 3000; ++i) big.Add("item" + std::to_string((i * 7919) % 3001));
  big.SortLogical();
  for (int i = 1; i < big.Count(); ++i) ASSERT_LT(CompareLogical(big.Strings(i - 1), big.Strings(i)), 0) << i;
}


TEST(StringList, MarkedTextWithDamageLoadsAsMarkedAndSavesBackThatWay) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::string saved;  // with the encoding the load detected
  } cases[] = {
      {"utf-16le, lone high surrogate", "\xFF\xFE" + Utf16("k=") + std::string("\x00\xD8", 2) + Utf16("\r\nx\r\n"),
       {"k=\xEF\xBF\xBD", "x"}, "\xFF\xFE" + Utf16("k=") + "\xFD\xFF" + Utf16("\r\nx\r\n")},
      {"utf-16be, lone low surrogate",
       "\xFE\xFF" + Utf16("k=", true) + std::string("\xDC\x00", 2) + Utf16("\r\nx\r\n", true),
       {"k=\xEF\xBF\xBD", "x"}, "\xFE\xFF" + Utf16("k=", true) + "\xFF\xFD" + Utf16("\r\nx\r\n", true)},
      {"utf-8 mark, stray byte", "\xEF\xBB\xBF" "k=\xD0\x9F\xFF\r\nx\r\n", {"k=\xD0\x9F\xEF\xBF\xBD", "x"},
       "\xEF\xBB\xBF" "k=\xD0\x9F\xEF\xBF\xBD\r\nx\r\n"},
  };
  // Damaged units load as a replacement sequence, and saving with the encoding the load detected
  // keeps the original mark and encodes that replacement in it.
  for (const auto& c : cases) {
    TQELStringList l;
    std::istringstream in(c.bytes);
    l.LoadFromStream(in);
    EXPECT_EQ(Lines(l), c.lines) << c.name;
    std::ostringstream out;
    l.SaveToStream(out, &l.Encoding);
    EXPECT_EQ(out.str(), c.saved) << c.name;
  }
}

TEST(StringList, StreamsRoundTripWithByteOrderMarks) {
  struct Case {
    TEncoding enc;
    std::string mark;
  } cases[] = {
      {TEncoding::Unicode(), "\xFF\xFE"},
      {TEncoding::BigEndianUnicode(), "\xFE\xFF"},
      {TEncoding::UTF8(), "\xEF\xBB\xBF"},
      {TEncoding::UTF8NoMark(), ""},
  };
  for (const auto& c : cases) {
    auto l = Make({"\xD0\x9F\xD1\x80\xD0\xB8", "second", ""});
    std::stringstream s;
    l.SaveToStream(s, &c.enc);
    EXPECT_EQ(s.str().substr(0, c.mark.size()), c.mark);
    TQELStringList back;
    back.LoadFromStream(s);
    EXPECT_EQ(Lines(back), Lines(l));
    // Loading detects each encoding from its mark, and the absence of a mark is read as
    // UTF8NoMark.
    EXPECT_TRUE(back.Encoding == c.enc);
  }
  TQELStringList def;
  std::stringstream s;
  def.Add("x");
  // With no encoding given, the save matches the TEncoding::Unicode() case above: the same mark,
  // then two bytes per character.
  def.SaveToStream(s);
  EXPECT_EQ(s.str(), std::string("\xFF\xFEx\0\r\0\n\0", 8));
}

}  // namespace
