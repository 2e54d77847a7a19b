/*
 * Tests qeReadRtf, which turns RTF into paragraphs of runs with character formatting. Input that
 * does not start as RTF is read as plain text. The reader stops at configurable limits on text,
 * paragraph count and group depth. Most cases compare the one-line summary built by Describe, so a
 * formatting change shows up as an attribute list in angle brackets. The last test reads the setup
 * licence files from the source tree, found through an environment variable or the working
 * directory.
 */
#include "QEL.FileFormats.RTF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A document in one line: paragraphs joined by "|", a run with formatting as
// "<attributes:text>" (b i u s, the size when it is not 12 pt, the colour).
std::string Describe(const TQELRtfDocument& doc) {
  std::string out;
  for (std::size_t p = 0; p < doc.Paragraphs.size(); ++p) {
    if (p) out += "|";
    for (const TQELRtfRun& r : doc.Paragraphs[p].Runs) {
      std::string attrs;
      // Joins attribute names with single spaces, with none before the first.
      auto add = [&attrs](const std::string& a) { attrs += (attrs.empty() ? "" : " ") + a; };
      if (r.Format.Bold) add("b");
      if (r.Format.Italic) add("i");
      if (r.Format.Underline) add("u");
      if (r.Format.Strike) add("s");
      // %g keeps sizes short: 9 prints as "9pt" and 16.5 as "16.5pt".
      if (r.Format.FontSize != 12) {
        char size[32];
        std::snprintf(size, sizeof size, "%gpt", r.Format.FontSize);
        add(size);
      }
      if (r.Format.HasColor) {
        char color[16];
        // Colours print as six hex digits with red highest, so \red255\green0\blue0 shows as
        // #ff0000.
        std::snprintf(color, sizeof color, "#%06x", unsigned(r.Format.Color));
        add(color);
      }
      // A run without attributes prints its bare text.
      out += attrs.empty() ? r.Text : "<" + attrs + ":" + r.Text + ">";
    }
  }
  return out;
}

std::string Read(std::string_view rtf) { return Describe(qeReadRtf(rtf)); }

std::string SourceFile(const std::string& name) {
  const char* dir = std::getenv("ORVO_SOURCE_DIR");
  // With the variable unset the path is relative to the working directory, and a file that cannot
  // be opened yields an empty string.
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TEST(RtfReader, ReadsTheFormattingLicencesUse) {
  const struct {
    const char* rtf;
    const char* expected;
  } cases[] = {
      {R"({\rtf1 Hello\par World})", "Hello|World"},
      {R"({\rtf1 {\b bold} plain\par})", "<b:bold> plain"},
      {R"({\rtf1 \i a\i0 b\ul c\ulnone d\strike e\strike0 f\ul g\ul0 h})", "<i:a>b<u:c>d<s:e>f<u:g>h"},
      {R"({\rtf1\fs18 small{\fs32 big}\fs0 back})", "<9pt:small><16pt:big>back"},
      {R"({\rtf1\b\i\fs40 x\plain y})", "<b i 20pt:x>y"},
      {R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green102\blue204;}\cf1 red\cf2 blue\cf0 auto\cf9 none})",
       "<#ff0000:red><#0066cc:blue>autonone"},
      {R"({\rtf1 a\line b\tab c})", "a\nb\tc"},
      {R"({\rtf1 \trowd\cellx100\cellx200 a\cell b\cell\row c\par})", "a\tb\t|c"},
      {"{\\rtf1 a\\\nb\\\r\nc}", "a|b|c"},
      {R"({\rtf1 a\~b\\c\{d\}e\-f\_g})", "a\u00A0b\\c{d}ef\u2011g"},
      {R"({\rtf1 \emdash\bullet\ldblquote x\rdblquote\lquote\rquote})", "\u2014\u2022\u201Cx\u201D\u2018\u2019"},
      {R"({\rtf1 a\unknownword b\unknown123 c})", "abc"},
      // Code pages: the document's, a font's character set, double-byte.
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8)", "\u041F\u0440\u0438"},
      {R"({\rtf1\ansi \'e9\'FC})", "\u00E9\u00FC"},
      {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset204 Times;}}\f1 \'cf\f0 \'cf})", "\u041F\u00CF"},
      {R"({\rtf1\ansi\deff1{\fonttbl{\f0 Arial;}{\f1\fcharset204 Times;}}\'cf})", "\u041F"},
      {R"({\rtf1\ansi\ansicpg932 \'82\'a0})", "\u3042"},
      {"{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0}", "\u041F\u0440"},
      // Unicode escapes and their fallback characters.
      {R"({\rtf1\uc1 \u1055?\u1088?)", "\u041F\u0440"},
      {R"({\rtf1\uc2 \u1055 xyz})", "\u041Fz"},
      {R"({\rtf1\uc0 \u1055 x})", "\u041Fx"},
      {R"({\rtf1\uc1\u8212\'97 x})", "\u2014 x"},
      {R"({\rtf1\uc1 {\u1055}x})", "\u041Fx"},
      {R"({\rtf1 \u-10179?\u-8704?})", "\U0001F600"},
      {R"({\rtf1 \u-10179?x})", "\uFFFDx"},
      {R"({\rtf1 \u-8704?x})", "\uFFFDx"},
      // What is not text.
      {R"({\rtf1{\*\generator Foo;}{\info{\title T}}{\stylesheet{\s0 Normal;}}{\pict\pngblip 89504e}Text})", "Text"},
      {R"({\rtf1{\header H}{\footer F}{\*\unknown{x}y}z})", "z"},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "https://x.org"}{\fldrslt{\ul x.org}}}})", "<u:x.org>"},
      {"{\\rtf1 a{\\*\\blob\\bin3 {{{}b}", "ab"},
      {R"({\rtf1 {\v hidden}shown})", "shown"},
      // Damage.
      {R"({\rtf1 {\b bold)", "<b:bold>"},
      {R"({\rtf1 a\'zz\'4)", "azz4"},
      {R"({\rtf1 a}}}b)", "a"},
      {R"({\rtf1 a\)", "a"},
      {R"({\rtf1\fs99999999999999 a\u99999999999 b})", "a\uFFFD"},
      {R"({\rtf1 \par\par x)", "||x"},
  };
  // Damage is tolerated: an unclosed group keeps what it read, text after the outer group closes
  // is dropped, and a broken \' escape leaves its letters as text.
  for (const auto& c : cases) EXPECT_EQ(Read(c.rtf), c.expected) << c.rtf;
}

TEST(RtfReader, FontTableGivesRunsTheirFontsAndParagraphsKeepTheirAlignment) {
  // \qc, \sb and \sa set the first paragraph, and \pard resets alignment and spacing. Of \qr then
  // \qj the later wins.
  const TQELRtfDocument doc = qeReadRtf(
      R"({\rtf1\deff0{\fonttbl{\f0\fswiss Segoe UI;}{\f1\froman{\*\panose 0}Times New Roman;}})"
      R"(\qc\sb60\sa120 centred\par\pard left \f1 roman\par\qr\qj justified\par})");
  ASSERT_EQ(doc.Paragraphs.size(), 3u);
  EXPECT_EQ(doc.Paragraphs[0].Alignment, TQELRtfAlignment::Center);
  EXPECT_EQ(doc.Paragraphs[0].SpaceBefore, 60);
  EXPECT_EQ(doc.Paragraphs[0].SpaceAfter, 120);
  EXPECT_EQ(doc.Paragraphs[1].Alignment, TQELRtfAlignment::Left);
  EXPECT_EQ(doc.Paragraphs[1].SpaceAfter, 0);
  EXPECT_EQ(doc.Paragraphs[2].Alignment, TQELRtfAlignment::Justify);
  // The first run takes the \deff0 font, and \f1 starts a second run on its own.
  ASSERT_EQ(doc.Paragraphs[1].Runs.size(), 2u);
  EXPECT_EQ(doc.Paragraphs[1].Runs[0].Format.FontName, "Segoe UI");
  // The \* group inside the font entry does not leak into the font name.
  EXPECT_EQ(doc.Paragraphs[1].Runs[1].Format.FontName, "Times New Roman");
  EXPECT_EQ(doc.Paragraphs[1].Runs[1].Text, "roman");
}

TEST(RtfReader, PlainTextIsShownAsIs) {
  // Without {\rtf at the very start, braces and backslashes stay as text, and CR LF, CR and LF
  // each end a paragraph.
  const TQELRtfDocument doc = qeReadRtf("Hello {\\b x}\r\nWorld\rA\n\nB");
  EXPECT_FALSE(doc.IsRtf);
  EXPECT_EQ(Describe(doc), "Hello {\\b x}|World|A||B");
  EXPECT_EQ(Describe(qeReadRtf(" {\\rtf1 x}")), " {\\rtf1 x}");
  // A UTF-8 mark is stripped, and a final line break does not add an empty paragraph.
  EXPECT_EQ(Describe(qeReadRtf("\xEF\xBB\xBF\xD0\x9F\n")), "\u041F");
  EXPECT_EQ(Describe(qeReadRtf("caf\xE9")), "caf\u00E9");  // not UTF-8: the ANSI code page
  // Empty input gives no paragraphs at all.
  EXPECT_TRUE(qeReadRtf("").Paragraphs.empty());
}

TEST(RtfReader, LimitsStopHostileInput) {
  // Groups nested beyond the limit are skipped; the text around them stays.
  const std::string deep = "{\\rtf1 a" + std::string(100000, '{') + "b" + std::string(100000, '}') + "c}";
  // b lies beyond the depth limit and is skipped; the matching closing braces bring the reader
  // back, so c is kept.
  EXPECT_EQ(Read(deep), "ac");
  const std::string unclosed = "{\\rtf1 a" + std::string(100000, '{') + "b";
  EXPECT_EQ(Read(unclosed), "a");

  TQELRtfLimits small;
  small.MaxText = 10;
  // MaxText counts characters across the document, and a paragraph that would cross the limit is
  // dropped whole. Here 13 characters exceed 10 and nothing is kept; below, 5 + 5 fit and "abc" is
  // dropped.
  TQELRtfDocument doc = qeReadRtf("{\\rtf1 0123456789abc\\par more}", small);
  EXPECT_TRUE(doc.Truncated);
  EXPECT_EQ(Describe(doc), "");
  doc = qeReadRtf("{\\rtf1 01234\\par 56789\\par abc}", small);
  EXPECT_TRUE(doc.Truncated);
  EXPECT_EQ(Describe(doc), "01234|56789");

  // Resetting to default limits first means only the paragraph cap applies.
  small = {};
  small.MaxParagraphs = 3;
  std::string pars = "{\\rtf1 ";
  for (int i = 0; i < 1000; ++i) pars += "x\\par ";
  doc = qeReadRtf(pars + "}", small);
  EXPECT_TRUE(doc.Truncated);
  EXPECT_EQ(doc.Paragraphs.size(), 3u);
  // Plain text obeys MaxParagraphs too: four lines give three paragraphs.
  EXPECT_EQ(qeReadRtf("line\nline\nline\nline", small).Paragraphs.size(), 3u);
}

TEST(RtfReader, ReadsTheDemoLicences) {
  for (const char* name : {"resources/setup/License.en.rtf", "resources/setup/License.ru.rtf"}) {
    SCOPED_TRACE(name);
    const TQELRtfDocument doc = qeReadRtf(SourceFile(name));
    ASSERT_TRUE(doc.IsRtf);
    ASSERT_GE(doc.Paragraphs.size(), 10u);
    const TQELRtfRun& title = doc.Paragraphs[0].Runs.at(0);
    EXPECT_TRUE(title.Format.Bold);
    // FontSize 12 here comes from \fs24, and the body's 9 from \fs18.
    EXPECT_EQ(title.Format.FontSize, 12);
    EXPECT_EQ(title.Format.FontName, "Segoe UI");
    const TQELRtfRun& body = doc.Paragraphs[1].Runs.at(0);
    EXPECT_FALSE(body.Format.Bold);
    EXPECT_EQ(body.Format.FontSize, 9);
    const std::string text = doc.PlainText();
    EXPECT_NE(text.find("https://www.orvo-player.example.org/license/"), std::string::npos);
    EXPECT_NE(text.find("www.orvo-player.example.org/forum."), std::string::npos);
    EXPECT_EQ(text.find('?'), std::string::npos) << "a fallback character was shown";
    // A backslash in the text would mean a control word leaked through.
    EXPECT_EQ(text.find('\\'), std::string::npos);
  }
  const TQELRtfDocument ru = qeReadRtf(SourceFile("resources/setup/License.ru.rtf"));
  // The Russian licence must decode its title to the expected Cyrillic.
  EXPECT_EQ(ru.Paragraphs[0].Text(), "\u041B\u0438\u0446\u0435\u043D\u0437\u0438\u043E\u043D\u043D\u043E\u0435 "
                                     "\u0441\u043E\u0433\u043B\u0430\u0448\u0435\u043D\u0438\u0435 \u0441 "
                                     "\u043A\u043E\u043D\u0435\u0447\u043D\u044B\u043C "
                                     "\u043F\u043E\u043B\u044C\u0437\u043E\u0432\u0430\u0442\u0435\u043B\u0435\u043C ORVO");
  EXPECT_NE(ru.PlainText().find("\u00AB\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0430\u00BB"), std::string::npos);
}
