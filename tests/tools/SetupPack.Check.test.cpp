// The packager's mistakes that "setup-pack check" and "setup-pack installer"
// catch: each broken input, made from the worked example in
// examples/hello/, gives exactly its finding, and no installer is written
// when one of them is an error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SetupPackRun.h"
#include "Platform.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, named from the process id and the test's name, so that
// neither tests nor concurrent runs share files. SetUp only clears that folder; Fresh() is what
// fills it.
class SetupPackCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // The tool is taken from the build folder the environment names, or else from the current
    // folder. An ASSERT failing in SetUp stops the test before its body runs.
    const char* build = std::getenv("ORVO_BUILD_DIR");
    tool_ = (fs::path(build ? build : ".") / "setup-pack").string();
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    example_ = fs::path(source ? source : ".") / "examples/hello";
    ASSERT_TRUE(fs::is_directory(example_)) << example_;
    // For example, process 4242 running TheWorkedExampleHasNoFinding gets a folder whose name ends
    // in "-4242-TheWorkedExampleHasNoFinding".
    dir_ = fs::temp_directory_path() / ("orvo-check-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // This removes what an earlier run with the same process id and test name left behind.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh copy of the example, a stand-in stub and its window module
  // beside it (the build gathers the module into "setup-ui" beside the stub).
  void Fresh() {
    // Removing the whole folder first means each case of the table starts from the unbroken
    // example, whatever the previous case changed.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(example_ / "setup", dir_ / "setup", fs::copy_options::recursive);
    fs::copy(example_ / "product", dir_ / "product", fs::copy_options::recursive);
    WriteAll(dir_ / "stub", "#!/bin/sh\necho stub\n");
    // The output folder starts empty, so the error cases can prove with fs::is_empty that nothing
    // was written.
    fs::create_directories(dir_ / "out");
    // Without --ui, the tool looks for a "setup-ui" folder beside the stub, as the expected
    // finding for a missing folder shows. A later case shows that SETUPUI must be among these
    // files.
    for (const char* name : {"SETUPUI", "TWIZARDFORM", "QELDEFAULTSKIN", "QELDEFAULTSKIN_DARK"})
      WriteAll(dir_ / "setup-ui" / name, std::string("stand-in for ") + name);
  }

  ToolRun Run(std::vector<std::string> args) { return RunTool(tool_, std::move(args)); }

  // Expected findings are built with P so that they hold the same paths the tool prints.
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  // The line of the first line of the file that holds text (from 1).
  int LineOf(const std::string& rel, const std::string& text) const {
    // LineOf reads the file as it is at call time. It must therefore run after the case has broken
    // the file.
    const std::string content = ReadAll(dir_ / rel);
    const size_t at = content.find(text);
    EXPECT_NE(at, std::string::npos) << rel << " holds no " << text;
    int line = 1;
    // Counting newlines before the match gives the line number. For "a\nb\nNOTES", the match is at
    // 4 with two newlines before it, so the line is 3. A missing text leaves at as npos, so the
    // loop stops at the file's end and returns one more than its newline count, after the EXPECT
    // has already recorded the failure.
    for (size_t i = 0; i < at && i < content.size(); ++i) line += content[i] == '\n';
    return line;
  }
  // Replaces the first occurrence of what in the file.
  void Replace(const std::string& rel, const std::string& what, const std::string& with) {
    std::string content = ReadAll(dir_ / rel);
    const size_t at = content.find(what);
    // A fatal assertion inside a helper returns only from the helper. The file then stays
    // unchanged, and the test goes on with a failure recorded.
    ASSERT_NE(at, std::string::npos) << rel << " holds no " << what;
    content.replace(at, what.size(), with);
    WriteAll(dir_ / rel, content);
  }

  std::string tool_;
  fs::path example_, dir_;
};

}  // namespace

// The example itself is clean: no finding at all.
TEST_F(SetupPackCheck, TheWorkedExampleHasNoFinding) {
  Fresh();
  // A clean check prints "OK" on stdout and nothing on stderr.
  const ToolRun check = Run({"check", P("setup"), P("product"), "--stub", P("stub")});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "OK\n");
  EXPECT_EQ(check.err, "");
  const ToolRun make = Run({"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o",
                            P("Hello-Setup")});
  EXPECT_EQ(make.code, 0) << make.err;
  // A successful installer run prints nothing on either stream.
  EXPECT_EQ(make.out + make.err, "");
  EXPECT_TRUE(fs::exists(P("Hello-Setup")));
}

TEST_F(SetupPackCheck, BrokenInputsGiveTheirFindings) {
  // Several cases insert their new lines right after this README line of the example's script, so
  // it must match the script exactly.
  const std::string windows = "<File name=\"$DEST/README.txt\"/>";
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    // The findings, each "FILE[:LINE]: error|warning: TEXT".
    std::function<std::vector<std::string>()> findings;
    // These counts choose both the expected exit code and the summary line built in the loop
    // below.
    int errors = 0, warnings = 0;
  };
  // Findings are lambdas, not strings. They run only after breakIt, so the line numbers they take
  // from LineOf are those of the edited file.
  const std::vector<Case> cases = {
      {"a <File> whose entry is missing",
       [&] { Replace("setup/Install.xml", windows, windows + "\n      <File name=\"$DEST/NOTES.txt\"/>"); },
       [&] {
         // Replace puts NOTES.txt on a new line after README, so the finding points at that new
         // line.
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "NOTES.txt")) +
             ": error: <File name=\"$DEST/NOTES.txt\"> installs the entry \"NOTES.txt\", which neither the product "
             "folder nor the setup folder holds"};
       },
       1, 0},
      {"a <File> of one language family whose entry is missing",
       [&] {
         Replace("setup/Install.xml", windows,
                 windows + "\n      <File name=\"$DEST/Guide.txt\" lang-family=\"EN\">Help/Guide.en.txt</File>");
       },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "Guide.txt")) +
             ": error: <File name=\"$DEST/Guide.txt\"> (language family EN) installs the entry "
             "\"Help/Guide.en.txt\", which neither the product folder nor the setup folder holds"};
       },
       1, 0},
      {"a language family no language file has",
       [&] {
         // Only English.lng exists, and its family is EN. The family DE is therefore a warning,
         // not an error.
         Replace("setup/Install.xml", "<File name=\"$DEST/README.txt\"/>",
                 "<File name=\"$DEST/README.txt\" lang-family=\"DE\"/>");
       },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "lang-family")) +
             ": warning: <File name=\"$DEST/README.txt\"> is installed only for the language family \"DE\", which "
             "no language file has (their families: EN)"};
       },
       0, 1},
      {"no English.lng", [&] { fs::remove(dir_ / "setup/English.lng"); },
       [&] {
         // A finding about a missing file of a folder carries the folder's path with no line
         // number.
         return std::vector<std::string>{
             P("setup") + ": error: the setup folder holds no \"English.lng\": every text of the installer comes "
                          "from it (the other languages fall back to it)"};
       },
       1, 0},
      {"no setup script", [&] { fs::remove(dir_ / "setup/Install.xml"); },
       [&] {
         return std::vector<std::string>{P("setup") + ": error: the setup folder holds no \"Install.xml\", the setup script"};
       },
       1, 0},
      {"a script that does not parse",
       [&] { WriteAll(dir_ / "setup/Install.xml", "<Install>\n  <product>\n    <File name=\"a\"</product>\n"); },
       [&] {
         // The message passes on the XML reader's own text, and the line in the "FILE:LINE" prefix
         // matches the reader's line.
         return std::vector<std::string>{P("setup/Install.xml") +
                                         ":3: error: The setup script \"Install.xml\" cannot be read: '<' is an "
                                         "unexpected token. Expecting white space. Line 3, position 19."};
       },
       1, 0},
      {"a script cut short",
       [&] { WriteAll(dir_ / "setup/Install.xml", "<Install>\n  <product>\n    <Settings>\n"); },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") +
             ":4: error: The setup script \"Install.xml\" cannot be read: Unexpected end of file has occurred. The "
             "following elements are not closed: Install, product, Settings Line 4, position 1."};
       },
       1, 0},
      {"no ProductName",
       [&] { Replace("setup/Install.xml", "<Setting name=\"ProductName\" value=\"Hello\"/>", ""); },
       [&] {
         return std::vector<std::string>{P("setup/Install.xml") +
                                         ": error: The setup script \"Install.xml\" names no product (setting "
                                         "\"ProductName\")."};
       },
       1, 0},
      {"an English text missing", [&] { Replace("setup/English.lng", "bNext=Next\r\n", ""); },
       [&] {
         // English.lng uses "\r\n" line ends, so removing "bNext=Next\r\n" drops the whole line.
         // The finding points at the section header, not at the missing key.
         return std::vector<std::string>{P("setup/English.lng") + ":" +
                                         std::to_string(LineOf("setup/English.lng", "[Common]")) +
                                         ": error: [Common] has no key \"bNext\""};
       },
       1, 0},
      {"the caption of a program to open missing in English",
       [&] { Replace("setup/English.lng", "ShowReadMe=Show the ReadMe file\r\n", ""); },
       [&] {
         // This finding also gives the line of Install.xml that uses ShowReadMe as a caption.
         return std::vector<std::string>{
             P("setup/English.lng") + ":" + std::to_string(LineOf("setup/English.lng", "[PageFinish]")) +
             ": error: [PageFinish] has no key \"ShowReadMe\", the caption of the <File> of <Actions> at " +
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "ShowReadMe"))};
       },
       1, 0},
      {"a translation without a text",
       [&] {
         std::string german = ReadAll(dir_ / "setup/English.lng");
         // "Name=English" and "Name=Deutsch" are both 12 characters. If the text is absent, find
         // returns npos and replace throws std::out_of_range, which fails the test.
         german.replace(german.find("Name=English"), 12, "Name=Deutsch");
         // "bBack=Back\r\n" is exactly 12 characters, so the whole line goes. A key missing from a
         // translation is only a warning, because English fills in for it.
         german.erase(german.find("bBack=Back\r\n"), 12);
         WriteAll(dir_ / "setup/German.lng", german);
       },
       [&] {
         return std::vector<std::string>{P("setup/German.lng") + ":" +
                                         std::to_string(LineOf("setup/German.lng", "[Common]")) +
                                         ": warning: [Common] has no key \"bBack\": it shows in English"};
       },
       0, 1},
      {"a text without the place of its value",
       [&] { Replace("setup/English.lng", "E3=Cannot create the folder \"%s\".", "E3=Cannot create the folder."); },
       [&] {
         // With the "%s" removed, the text holds the placeholder 0 times where 1 value is put in.
         return std::vector<std::string>{P("setup/English.lng") + ":" +
                                         std::to_string(LineOf("setup/English.lng", "[Common]")) +
                                         ": warning: [Common] E3 holds \"%s\" 0 times: the program puts 1 value "
                                         "into it there"};
       },
       0, 1},
      {"a product file no <File> names", [&] { WriteAll(dir_ / "product/NOTES.txt", "notes\n"); },
       [&] {
         // An unnamed product file is only a warning: it is packed anyway.
         return std::vector<std::string>{
             P("product/NOTES.txt") + ": warning: no <File> of Install.xml names this file: it is packed but never "
                                      "installed"};
       },
       0, 1},
      {"an empty folder", [&] { fs::create_directories(dir_ / "product/docs/old"); },
       [&] {
         // Only docs/old is created, yet the finding names product/docs, the topmost folder with
         // no file. It is one warning, not one per nested folder.
         return std::vector<std::string>{
             P("product/docs") + ": warning: the folder holds no file: a package holds only files, so it is not "
                                 "packed and not installed"};
       },
       0, 1},
      {"a misspelt section",
       [&] { Replace("setup/Install.xml", "<Actions>", "<Shortcut name=\"x\"/>\n    <Actions>"); },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "<Shortcut")) +
             ": warning: <Shortcut> is not read: the sections of <product> are <Components>, <Actions>, "
             "<Settings> and <Shortcuts>"};
       },
       0, 1},
      {"a misspelt attribute",
       [&] { Replace("setup/Install.xml", windows, "<File name=\"$DEST/README.txt\" lang_family=\"DE\"/>"); },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "lang_family")) +
             ": warning: the attribute \"lang_family\" of <File> is not read (its attributes are \"name\" and "
             "\"lang-family\")"};
       },
       0, 1},
      {"a second <product>",
       [&] { Replace("setup/Install.xml", "</Install>", "  <product/>\n</Install>"); },
       [&] {
         return std::vector<std::string>{P("setup/Install.xml") + ":" +
                                         std::to_string(LineOf("setup/Install.xml", "<product/>")) +
                                         ": warning: this <product> is not read: only the first one is"};
       },
       0, 1},
      {"a setting the installer does not read",
       [&] {
         // The new Version setting goes on its own line before BuildDate, so LineOf on
         // "\"Version\"" finds it.
         Replace("setup/Install.xml", "<Setting name=\"BuildDate\"", "<Setting name=\"Version\" value=\"2\"/>\n      <Setting name=\"BuildDate\"");
       },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "\"Version\"")) +
             ": warning: the setting \"Version\" is not read: the settings are ProductName, ProductVersion, "
             "ProductVersionId, ProductVersionNo, Publisher, BuildDate and HomePage"};
       },
       0, 1},
      {"a program to open that is not installed",
       [&] { Replace("setup/Install.xml", "<File name=\"$DEST/README.txt\">ShowReadMe", "<File name=\"$DEST/READ-ME.txt\">ShowReadMe"); },
       [&] {
         // Renaming the file that ShowReadMe opens leaves no <File> of <Components> installing it.
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "READ-ME")) +
             ": warning: the program to open \"$DEST/READ-ME.txt\" is not installed by any <File> of <Components>"};
       },
       0, 1},
      {"no licence text",
       [&] {
         // Removing the whole <license> block and the file is only a warning. The next case keeps
         // the reference and removes only the file, and that is an error.
         Replace("setup/Install.xml", "<setup>\n    <license>\n      <File name=\"License.txt\"/>\n    </license>\n  </setup>", "");
         fs::remove(dir_ / "setup/License.txt");
       },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ": warning: there is no <license> text: the wizard's licence page stays empty, "
                                      "and the user must still accept it"};
       },
       0, 1},
      {"a licence text that is not there", [&] { fs::remove(dir_ / "setup/License.txt"); },
       [&] {
         return std::vector<std::string>{
             P("setup/Install.xml") + ":" + std::to_string(LineOf("setup/Install.xml", "License.txt")) +
             ": error: the licence \"License.txt\" is in neither the setup folder nor the product folder"};
       },
       1, 0},
      {"a wizard picture missing", [&] { fs::remove(dir_ / "setup/header_dark.png"); },
       [&] {
         // Missing pictures of the wizard are errors unless the installer is built with --no-ui;
         // see the test after this one.
         return std::vector<std::string>{
             P("setup") + ": error: the setup folder holds no \"header_dark.png\": the wizard draws it and cannot "
                          "show its window without it"};
       },
       1, 0},
      {"a stub without its window module", [&] { fs::remove_all(dir_ / "setup-ui"); },
       [&] {
         return std::vector<std::string>{
             P("stub") + ": error: no window module: there is no folder \"" + P("setup-ui") +
             "\" beside the stub; give its folder with --ui DIR, or --no-ui for an installer that only runs "
             "unattended (/AUTO /SILENT)"};
       },
       1, 0},
      {"a window module folder without the module", [&] { fs::remove(dir_ / "setup-ui/SETUPUI"); },
       [&] {
         return std::vector<std::string>{
             P("setup-ui") + ": error: the window module folder holds no \"SETUPUI\": the installer could not show "
                             "its windows"};
       },
       1, 0},
  };

  // Each case rebuilds the folders, breaks them, and then runs both check and installer on the
  // same input.
  for (const Case& c : cases) {
    Fresh();
    c.breakIt();
    std::string findings;
    for (const std::string& line : c.findings()) findings += line + "\n";
    std::string counts;
    // For example, errors 1 and warnings 0 give "1 error", while 2 and 1 give "2 errors, 1
    // warning". With warnings only, counts stays empty and is not used.
    if (c.errors) counts = std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors");
    if (c.errors && c.warnings) counts += ", ";
    if (c.warnings) counts += std::to_string(c.warnings) + (c.warnings == 1 ? " warning" : " warnings");

    const ToolRun check = Run({"check", P("setup"), P("product"), "--stub", P("stub")});
    const ToolRun make = Run({"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"),
                              "-o", P("out/Hello-Setup")});
    if (c.errors) {
      EXPECT_EQ(check.code, 1) << c.what;
      EXPECT_EQ(check.out, "") << c.what;
      // Errors make check print no "OK" and end stderr with a summary line.
      EXPECT_EQ(check.err, findings + "setup-pack: " + counts + "\n") << c.what;
      EXPECT_EQ(make.code, 1) << c.what;
      // The installer prints the same findings and summary, adding "; no installer written".
      EXPECT_EQ(make.err, findings + "setup-pack: " + counts + "; no installer written\n") << c.what;
      // An empty output folder means no installer was written and no temporary file was left.
      EXPECT_TRUE(fs::is_empty(dir_ / "out")) << c.what << ": something was written";
    } else {
      EXPECT_EQ(check.code, 0) << c.what << ": " << check.err;
      EXPECT_EQ(check.out, "OK\n") << c.what;
      // With warnings only, stderr holds just the findings with no summary, and the exit code
      // stays 0.
      EXPECT_EQ(check.err, findings) << c.what;
      EXPECT_EQ(make.code, 0) << c.what << ": " << make.err;
      EXPECT_EQ(make.err, findings) << c.what;
      EXPECT_TRUE(fs::exists(P("out/Hello-Setup"))) << c.what;
    }
    // Neither outcome puts anything on the installer's stdout.
    EXPECT_EQ(make.out, "") << c.what;
  }
}

// An installer that is to run only unattended needs no window module, no
// pictures and no texts of the pages.
TEST_F(SetupPackCheck, WithoutWindowsOnlyWhatAnUnattendedRunReadsIsRequired) {
  Fresh();
  fs::remove_all(dir_ / "setup-ui");
  for (const char* picture : {"header.png", "header_dark.png", "wizard_light.png", "wizard_dark.png"})
    fs::remove(dir_ / "setup" / picture);
  std::string english = ReadAll(dir_ / "setup/English.lng");
  // Erasing from [PageWelcome] to the end drops that section and every section after it.
  english.erase(english.find("[PageWelcome]"));
  WriteAll(dir_ / "setup/English.lng", english);

  // With --no-ui, neither the missing window module nor the missing pictures nor the erased page
  // texts are reported.
  const ToolRun check = Run({"check", P("setup"), P("product"), "--stub", P("stub"), "--no-ui"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.err, "");
  const ToolRun make = Run({"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o",
                            P("Hello-Setup"), "--no-ui"});
  EXPECT_EQ(make.code, 0) << make.err;
  EXPECT_EQ(make.err, "");
  // The same folders for an installer with windows: every missing piece named.
  const ToolRun windows = Run({"check", P("setup"), P("product"), "--stub", P("stub")});
  // Without --no-ui the same folders fail, and each kind of missing piece appears among the
  // findings.
  EXPECT_EQ(windows.code, 1);
  EXPECT_NE(windows.err.find(": error: no window module"), std::string::npos) << windows.err;
  EXPECT_NE(windows.err.find("holds no \"wizard_light.png\""), std::string::npos) << windows.err;
  EXPECT_NE(windows.err.find("there is no section [PageWelcome]"), std::string::npos) << windows.err;
  // --ui and --no-ui contradict each other.
  const ToolRun both = Run({"check", P("setup"), P("product"), "--ui", P("setup-ui"), "--no-ui"});
  // Exit code 2 marks a mistake on the command line, as opposed to 1 for findings in the input.
  EXPECT_EQ(both.code, 2);
}

// A setup language file whose name offers the add-on makes the add-on's list
// and the files it names required.
TEST_F(SetupPackCheck, TheAddOnOfARussianInterfaceIsRequired) {
  Fresh();
  std::string russian = ReadAll(dir_ / "setup/English.lng");
  // Both names are 12 characters, so the copy differs from English.lng only in its Name.
  russian.replace(russian.find("Name=English"), 12, "Name=Russian");
  WriteAll(dir_ / "setup/Russian.lng", russian);
  ToolRun r = Run({"check", P("setup"), P("product"), "--stub", P("stub")});
  EXPECT_EQ(r.code, 1);
  // A language file named Russian.lng makes addons.ini required.
  EXPECT_NE(r.err.find(P("setup") + ": error: the setup folder holds no \"addons.ini\": the wizard offers the add-on "
                                    "of \"addons.ini\" when the language is \"Russian.lng\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("error: there is no section [PageAddons]"), std::string::npos) << r.err;

  // The file names AddonSetup.exe, which neither folder holds, so the next check must report it
  // with its key.
  WriteAll(dir_ / "setup/addons.ini", "P4=AddonSetup.exe\r\nI0=addon.png\r\n");
  r = Run({"check", P("setup"), P("product"), "--stub", P("stub")});
  EXPECT_NE(r.err.find(P("setup/addons.ini") + ": error: \"P4\" names \"AddonSetup.exe\", which neither folder holds"),
            std::string::npos)
      << r.err;
  // Without windows the add-on is never offered.
  r = Run({"check", P("setup"), P("product"), "--no-ui"});
  EXPECT_EQ(r.code, 0) << r.err;
}
