#include "QEL.Utils.CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct SwitchCase {
  const char* text;
  const char* name;
  bool present;
  const char* value;
};

// Every rule of the switch parser, as the questions Setup asks.
const SwitchCase kSwitchCases[] = {
    {"", "AUTO", false, ""},
    {"   ", "AUTO", false, ""},
    {"/AUTO", "AUTO", true, ""},
    {"/auto", "AUTO", true, ""},
    {"/AUTO", "auto", true, ""},
    {"-AUTO", "AUTO", true, ""},
    {"/AUTOX", "AUTO", false, ""},
    {"/AUT", "AUTO", false, ""},
    {"/AUTO=C:\\X", "AUTO", true, "C:\\X"},
    {"/PATH=\"C:\\Program Files\\ORVO\\\"", "PATH", true, "C:\\Program Files\\ORVO\\"},
    {"/PATH=\"/opt/My Apps/\" /AUTO", "PATH", true, "/opt/My Apps/"},
    {"/PATH=\"/opt/My Apps/\" /AUTO", "AUTO", true, ""},
    // Free text after a switch without "=" becomes its value.
    {"/AUTO C:\\Folder", "AUTO", true, "C:\\Folder"},
    {"/AUTO \"C:\\My Folder\"", "AUTO", true, "C:\\My Folder"},
    // An unquoted value ends at the first space; the rest is a nameless value.
    {"/AUTO=C:\\Program Files", "AUTO", true, "C:\\Program"},
    {"/AUTO=C:\\Program Files", "", true, "Files"},
    {"/AUTO=C:\\Program Files /SILENT", "SILENT", true, ""},
    // Hyphens, slashes and "=" inside values stay.
    {"/PATH=C:\\my-dir", "PATH", true, "C:\\my-dir"},
    {"/PATH=/opt/my-dir/", "PATH", true, "/opt/my-dir/"},
    {"/X=a=b", "X", true, "a=b"},
    // "-" starts a switch at the very start and after the first switch only.
    {"foo -AUTO", "AUTO", false, ""},
    {"foo -AUTO", "", true, "foo -AUTO"},
    {"/SILENT -AUTO", "AUTO", true, ""},
    // Switches must be separated by spaces; an item whose name holds a "/" is
    // an absolute path, a value of the switch before it.
    {"/AUTO/SILENT", "AUTO", false, ""},
    {"/AUTO/SILENT", "SILENT", false, ""},
    {"/AUTO/SILENT", "", true, "/AUTO/SILENT"},
    {"/AUTO /opt/ORVO", "AUTO", true, "/opt/ORVO"},
    {"/AUTO /opt/ORVO /SILENT", "AUTO", true, "/opt/ORVO"},
    {"/AUTO /opt/ORVO /SILENT", "SILENT", true, ""},
    {"/AUTO /opt/a=b/c", "AUTO", true, "/opt/a=b/c"},
    {"/AUTO /opt", "opt", true, ""},
    {"/AUTO=/opt/ORVO /SILENT", "AUTO", true, "/opt/ORVO"},
    // A switch given twice: the first appearance answers.
    {"/AUTO /AUTO=C:\\X", "AUTO", true, ""},
    {"/AUTO=C:\\X /AUTO=D:\\Y", "AUTO", true, "C:\\X"},
    // Several values joined with ";".
    {"/NAME=a;b", "NAME", true, "a;b"},
    {"/NAME=a;;b;", "NAME", true, "a;b"},
    // "=" and nothing: present, empty.
    {"/NAME= ", "NAME", true, ""},
    {"/NAME=", "NAME", true, ""},
    {"/AUTO= /SILENT", "AUTO", true, ""},
    {"/AUTO= /SILENT", "SILENT", true, ""},
    // Lone quotes: dropped inside a value, kept in free text.
    {"/NAME=ab\"cd", "NAME", true, "ab\"cd"},
    {"/NAME=\"ab", "NAME", true, "ab"},
    {"/NAME x \" y", "NAME", true, "x \" y"},
    {"/NAME=\"\"", "NAME", true, ""},
    // A prefix without a name is text.
    {"/ x", "", true, "/ x"},
    // Values before any switch belong to a nameless command.
    {"hello world /AUTO", "", true, "hello world"},
    // UNC shares start a new value in free text; a letter and a colon are no
    // drive here and stay inside the value.
    {"/AUTO x C:\\Dir", "AUTO", true, "x C:\\Dir"},
    {"/AUTO=/data/c:x", "AUTO", true, "/data/c:x"},
    {"/AUTO x \\\\srv\\share", "AUTO", true, "x;\\\\srv\\share"},
    // CR and LF end a text value.
    {"/A x\ny", "A", true, "x;y"},
    // Relaunch texts parse back to their switch and keep the old ones.
    {"/SKIPUAC=131602 /AUTO", "SKIPUAC", true, "131602"},
    {"/SKIPUAC=131602 /AUTO", "AUTO", true, ""},
};

TEST(CommandLine, SwitchTable) {
  for (const auto& c : kSwitchCases) {
    std::string value = "stale";
    EXPECT_EQ(GetSwitchValue(c.text, c.name, value), c.present) << c.text << " / " << c.name;
    EXPECT_EQ(value, c.value) << c.text << " / " << c.name;
    EXPECT_EQ(HasSwitch(c.text, c.name), c.present) << c.text;
  }
}

TEST(CommandLine, QuotesAnArgumentCanKeep) {
  struct Case {
    const char* argument;
    bool kept;
  };
  const Case cases[] = {
      {"/AUTO=/opt/ORVO", true},
      {"/AUTO=\"/opt/My Apps/\"", true},  // the whole value quoted
      {"-PATH=\"/opt/x\"", true},
      {"\"/opt/My Apps\"", true},  // the whole argument quoted
      {"/NAME=\"\"", true},
      {"/AUTO=/opt/a\"b", false},  // a quote inside a value
      {"/AUTO=/opt/My \"Best\" Apps", false},
      {"/AUTO=\"/opt/a\"b\"", false},  // a quote inside the quoted value
      {"/AUTO=\"/opt/ORVO", false},   // no closing quote
      {"\"", false},
      {"/A\"B=x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentKeepsItsQuotes(c.argument), c.kept) << c.argument;
}

TEST(CommandLine, TokenizerKinds) {
  struct Case {
    const char* text;
    std::vector<std::pair<TQELTokenKind, std::string>> tokens;
  };
  using K = TQELTokenKind;
  const Case cases[] = {
      {"/A=\"x y\"", {{K::Delimiter, "/"}, {K::Word, "A"}, {K::Delimiter, "="}, {K::Quoted, "x y"}}},
      {"a\"b c", {{K::Word, "a\"b"}, {K::Space, " "}, {K::Word, "c"}}},
      {"\"\"", {{K::Quoted, ""}}},
      {"\" x", {{K::LoneQuote, "\""}, {K::Space, " "}, {K::Word, "x"}}},
      {"a\tb", {{K::Word, "a\tb"}}},
      {"x;y", {{K::Word, "x"}, {K::Delimiter, ";"}, {K::Word, "y"}}},
  };
  for (const auto& c : cases) {
    TQELParser p(c.text, SwitchTokenizerConfig());
    TQELToken t;
    std::vector<std::pair<TQELTokenKind, std::string>> got;
    while (p.Next(t)) got.emplace_back(t.Kind, t.Text);
    EXPECT_EQ(got, c.tokens) << c.text;
  }
}

TEST(CommandLine, ParamsAfterExecutablePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   setup  ", ""},
      {"setup /AUTO", "/AUTO"},
      {"\"C:\\Program Files\\setup.exe\"  /AUTO /SILENT  ", "/AUTO /SILENT"},
      {"'/opt/my setup' /X", "/X"},
      {"\t setup /X\r\n", "/X"},
      {"setup\t/X", ""},  // a tab inside a word belongs to the word
  };
  for (const auto& [line, params] : cases) EXPECT_EQ(ExtractCommandLineParams(line), params) << line;
}

TEST(CommandLine, JoinQuotesWhatASpaceWouldSplit) {
  EXPECT_EQ(JoinCommandLine({"/opt/setup", "/AUTO=/opt/My Apps", "/SILENT"}),
            "/opt/setup /AUTO=\"/opt/My Apps\" /SILENT");
  EXPECT_EQ(JoinCommandLine({"/tmp/my dir/setup", "plain text", ""}), "\"/tmp/my dir/setup\" \"plain text\" \"\"");
}

// A relaunch hands the child a command line; the child joins its argument
// vector again and must see the same switches and values.
TEST(CommandLine, RelaunchRoundTrip) {
  const std::vector<std::string> original = {"/opt/ORVO Setup/setup", "/AUTO=/opt/My Apps/ORVO", "/SILENT",
                                             "/NOBACKUP"};
  const std::string params = ExtractCommandLineParams(JoinCommandLine(original));
  const std::string relaunches[] = {BuildPathParams("/home/user/My Stuff/ORVO/", params),
                                    BuildSkipUacParams(131602, params)};
  for (const auto& text : relaunches) {
    std::vector<std::string> childArgv = {"/tmp/setup copy/Uninstall.exe"};
    for (auto& a : SplitCommandLine(text)) childArgv.push_back(a);
    const std::string child = ExtractCommandLineParams(JoinCommandLine(childArgv));
    std::string v;
    ASSERT_TRUE(GetSwitchValue(child, "AUTO", v)) << child;
    EXPECT_EQ(v, "/opt/My Apps/ORVO");
    EXPECT_TRUE(HasSwitch(child, "SILENT"));
    EXPECT_TRUE(HasSwitch(child, "NOBACKUP"));
    if (HasSwitch(child, "PATH")) {
      GetSwitchValue(child, "PATH", v);
      EXPECT_EQ(v, "/home/user/My Stuff/ORVO/");
    } else {
      ASSERT_TRUE(GetSwitchValue(child, "SKIPUAC", v));
      EXPECT_EQ(v, "131602");
    }
  }
  EXPECT_EQ(BuildSkipUacParams(131602, "/AUTO"), "/SKIPUAC=131602 /AUTO");
  EXPECT_EQ(BuildPathParams("C:\\X\\", "/AUTO"), "/PATH=\"C:\\X\\\" /AUTO");
}

}  // namespace
