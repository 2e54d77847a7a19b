/*
 * Exercises the markup parser, the tokenizer and the link finders. Parsed runs are rendered into
 * one compact string and compared with the expected text. Tags, escaped line breaks, email
 * detection and URL detection can each be switched off through TQELMarkupSettings. The default
 * settings have all four on, which the final checks show by turning them off.
 */
#include "QEL.Text.Markup.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Runs in one line: a line break as "/", a styled or linked run as
// "<attributes:text>" (b i u s, c=colour, bg=colour, pt=size, x=factor,
// ->link).
std::string Describe(const std::vector<TQELMarkupRun>& runs) {
  std::string out;
  for (const TQELMarkupRun& r : runs) {
    if (r.LineBreak) {
      out += "/";
      continue;
    }
    std::string attrs;
    auto add = [&attrs](const std::string& a) { attrs += (attrs.empty() ? "" : " ") + a; };
    char buf[64];
    if (r.Style.Bold) add("b");
    if (r.Style.Italic) add("i");
    if (r.Style.Underline) add("u");
    if (r.Style.Strike) add("s");
    // Colours print as six hex digits, so the named colour Navy appears as 000080.
    if (r.Style.HasColor) std::snprintf(buf, sizeof buf, "c=%06x", unsigned(r.Style.Color)), add(buf);
    if (r.Style.HasBackColor) std::snprintf(buf, sizeof buf, "bg=%06x", unsigned(r.Style.BackColor)), add(buf);
    // SizePoints 0 means no absolute size and SizeFactor 1 means unscaled, so neither is shown
    // then. %g prints 1.1 without trailing zeros.
    if (r.Style.SizePoints) std::snprintf(buf, sizeof buf, "pt=%g", r.Style.SizePoints), add(buf);
    if (r.Style.SizeFactor != 1) std::snprintf(buf, sizeof buf, "x=%g", r.Style.SizeFactor), add(buf);
    if (!r.Link.empty()) add("->" + r.Link);
    // Runs with no attributes are appended bare, so adjacent plain runs cannot be told apart from
    // a single run.
    out += attrs.empty() ? r.Text : "<" + attrs + ":" + r.Text + ">";
  }
  return out;
}

std::string Parse(std::string_view text) { return Describe(qeParseMarkup(text)); }

}  // namespace

// Tag names ignore case but only the short forms count; [bold] stays text. Closing [b] ends bold
// even inside an open [i], and unmatched closers vanish. Malformed tags stay as text. A bad colour
// is swallowed, keeping any earlier colour. BIG and SMALL scale by 1.1 and 0.9. [SIZE=14] sets
// points and a nested [SIZE=1.5] becomes a factor on top. SIZE inside BIG resets the factor. A bad
// SIZE is dropped. [URL] without a target stays text while its closer is eaten, and text inside a
// link is not re-detected.
TEST(Markup, TagsStyleTheirText) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[b]word[/b] rest", "<b:word> rest"},
      {"[B]word[/B]", "<b:word>"},
      {"[bold]word[/bold]", "[bold]word[/bold]"},
      {"[b]a [i]b[/b] c[/i] d", "<b:a ><b i:b><i: c> d"},
      {"[u]x[/U][S]y[/s]", "<u:x><s:y>"},
      {"[b]open to the end", "<b:open to the end>"},
      {"[/b]x[/url]", "x"},
      {"[b", "[b"},
      {"[b=1]x", "[b=1]x"},
      {"[b ]x", "[b ]x"},
      {"[/b=1]x", "[/b=1]x"},
      {"[COLOR=#ff0000]r[/COLOR][color=Navy]n[/color][color=#0f8]g[/color]",
       "<c=ff0000:r><c=000080:n><c=00ff88:g>"},
      {"[COLOR=nonsense]x[/COLOR]", "x"},
      {"[COLOR]x", "[COLOR]x"},
      {"[color=red][color=bad]x", "<c=ff0000:x>"},
      {"[BACKCOLOR=#000000]x", "<bg=000000:x>"},
      {"[BIG]x[/BIG][SMALL]y[/SMALL]", "<x=1.1:x><x=0.9:y>"},
      {"[SIZE=14]x[SIZE=1.5]y[/SIZE][/SIZE]z", "<pt=14:x><pt=14 x=1.5:y>z"},
      {"[BIG][SIZE=14]x", "<pt=14:x>"},
      {"[SIZE=abc]x[SIZE=-3]y", "xy"},
      {"[URL=https://a.org]click here[/URL] after", "<->https://a.org:click here> after"},
      {"[URL=x://y]a@b.com www.c.org[/URL]", "<->x://y:a@b.com www.c.org>"},
      {"[URL]x[/URL]", "[URL]x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(Markup, LineBreaksAndDetectors) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a\r\nb\rc\nd\\ne\\x", "a/b/c/d/e\\x"},
      {"mail user@example.com now", "mail <->mailto:user@example.com:user@example.com> now"},
      {"(user@example.com)", "(<->mailto:user@example.com:user@example.com>)"},
      {"\u201Cuser@example.com\u201D", "\u201C<->mailto:user@example.com:user@example.com>\u201D"},
      {"\uFF08a.b+c@mail.example.org\uFF09", "\uFF08<->mailto:a.b+c@mail.example.org:a.b+c@mail.example.org>\uFF09"},
      {"user@@example.com user@-bad.org @x.org user@", "user@@example.com user@-bad.org @x.org user@"},
      {"user@localhost", "<->mailto:user@localhost:user@localhost>"},
      {"see https://a.org/x now", "see <->https://a.org/x:https://a.org/x> now"},
      {"ftp://h", "<->ftp://h:ftp://h>"},
      {"a:/b c:x/", "a:/b c:x/"},
      {"www.example.org", "<->https://www.example.org:www.example.org>"},
      {"WWW.example.org", "<->https://WWW.example.org:WWW.example.org>"},
      {"www.x www. wwwa.b.c", "www.x www. wwwa.b.c"},
      {"[b]www.a.org[/b]", "<b ->https://www.a.org:www.a.org>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;

  // With every feature off, the input comes back as a single plain run, unchanged.
  TQELMarkupSettings off;
  off.DetectEmails = off.DetectURLs = off.EscapedLineBreaks = off.Tags = false;
  EXPECT_EQ(Describe(qeParseMarkup("[b]user@example.com www.a.org\\n", off)), "[b]user@example.com www.a.org\\n");
  // URL detection alone does not link emails.
  off.DetectURLs = true;
  EXPECT_EQ(Describe(qeParseMarkup("user@example.com", off)), "user@example.com");
}

TEST(Markup, Tokens) {
  std::string kinds;
  for (const TQELMarkupToken& t : qeTokenizeMarkup("[b]Hi, you\\n(x)\t\u3000y[/B]\r\n"))
    kinds += "TLSDW"[int(t.Kind)] + std::string("'") + t.Text + "' ";
  // The comma stays inside the word "Hi,", the tab counts as a space, but the ideographic space
  // U+3000 comes out as a delimiter.
  EXPECT_EQ(kinds, "T'[b]' W'Hi,' S' ' W'you' L'\\n' D'(' W'x' D')' S'\t' D'\u3000' W'y' T'[/B]' L'\r\n' ");
  // Bytes that are not UTF-8 stay inside their word.
  const auto tokens = qeTokenizeMarkup("a\xFF\xC3 b");
  // Three tokens: the word with its stray bytes, the space, and b.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].Text, "a\xFF\xC3");
}

TEST(Markup, LinksInRunningText) {
  const std::string text = "Questions: https://a.org/license/ or www.b.org/forum. (www.c.org), http://d.org?";
  std::vector<std::string> found;
  for (const TQELTextLink& l : qeFindTextLinks(text)) {
    EXPECT_EQ(text.substr(l.Start, l.Length), l.Target);
    found.push_back(l.Target);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"https://a.org/license/", "www.b.org/forum", "www.c.org", "http://d.org"}));
  EXPECT_TRUE(qeFindTextLinks("no links here, user@example.com. www.x").empty());
  EXPECT_TRUE(qeLooksLikeURL("a://b"));
  EXPECT_TRUE(qeLooksLikeURL("c:\\\\share"));
  EXPECT_FALSE(qeLooksLikeURL("mailto:user@example.com"));
  EXPECT_FALSE(qeLooksLikeURL("a:/\\b"));
}
