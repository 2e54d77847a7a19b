#include "QEL.Utils.Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "QEL.Utils.FileSystem.h"
#include "TestSandbox.h"

namespace {

class ShellTest : public TestSandbox {
protected:
  // An opener that records what it was asked to open.
  std::string InstallOpener() {
    std::string opener = Work("opener.sh");
    WriteText(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + Work("opened.log") + "'\n");
    chmod(opener.c_str(), 0755);
    setenv("SETUP_OPENER", opener.c_str(), 1);
    return Work("opened.log");
  }
  static std::string WaitForText(const std::string& path, size_t minSize) {
    for (int i = 0; i < 300; ++i) {
      std::string t = ReadText(path);
      if (t.size() >= minSize) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadText(path);
  }
};

TEST_F(ShellTest, SpecialFoldersLieInTheSandbox) {
  std::string home = platform::InvokingUser().home;
  struct Case {
    int csidl;
    std::string folder;
  } cases[] = {
      {CSIDL_DESKTOP, home + "Desktop/"},
      {CSIDL_STARTMENU, home + ".local/share/applications/"},
      {CSIDL_COMMON_STARTMENU, Root("usr/local/share/applications/")},
      {CSIDL_COMMON_PROGRAMS, Root("usr/local/share/applications/")},
      {CSIDL_COMMON_DESKTOPDIRECTORY, home + "Desktop/"},
      {CSIDL_APPDATA, home + ".config/"},
      {CSIDL_PROGRAM_FILES, Root("opt/")},
      {CSIDL_PROFILE, home},
      {5, qeGetTempPath()},   // a folder this system does not have
      {-1, qeGetTempPath()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qeShellGetFolder(c.csidl), c.folder) << c.csidl;
    EXPECT_TRUE(qeDirectoryExists(c.folder)) << c.folder;
  }
  EXPECT_EQ(qeShellGetSystemDir(), Root("usr/lib/"));
  // A folder that cannot be made falls back to the temporary folder.
  std::filesystem::remove_all(Root("opt"));
  WriteText(Root("opt"), "a file where the folder belongs");
  EXPECT_EQ(qeShellGetFolder(CSIDL_PROGRAM_FILES), qeGetTempPath());
}

TEST_F(ShellTest, LinksAreWrittenAndParsed) {
  std::string target = Work("ORVO/ORVO.exe");
  std::string link = qeShellGetFolder(CSIDL_COMMON_PROGRAMS) + "ORVO" + qeShellLinkExtension();
  EXPECT_FALSE(qeShellCreateLink(link, target));  // no target yet
  EXPECT_FALSE(qeFileExists(link));
  WriteText(target, "stub");
  EXPECT_TRUE(qeShellCreateLink(link, target));
  std::string back;
  EXPECT_TRUE(qeShellParseLink(link, back));
  EXPECT_EQ(back, target);
  std::string upper = Work("UPPER.DESKTOP");
  EXPECT_TRUE(qeShellCreateLink(upper, target));
  EXPECT_TRUE(qeShellParseLink(upper, back));
  EXPECT_FALSE(qeShellParseLink(Work("ORVO.lnk"), back));
  EXPECT_FALSE(qeShellParseLink(Work("missing.desktop"), back));
  EXPECT_FALSE(qeShellCreateLink(Work("no/folder/x.desktop"), target));
  EXPECT_FALSE(qeShellCreateLink(Work("dir.desktop"), Work("ORVO")));  // a folder is no target
}

TEST_F(ShellTest, ExecuteOpensUrlsAndDocumentsAndStartsPrograms) {
  std::string log = InstallOpener();
  EXPECT_TRUE(qeShellExecute("https://example.org/a?b=c", "ignored params"));
  std::string t = WaitForText(log, 1);
  EXPECT_EQ(t, "https://example.org/a?b=c|");
  EXPECT_TRUE(qeShellExecute("mailto:someone@example.org"));
  WriteText(Work("readme.txt"), "doc");
  EXPECT_TRUE(qeShellExecute(Work("readme.txt"), "x"));
  t = WaitForText(log, t.size() + 40);
  EXPECT_NE(t.find("mailto:someone@example.org|"), std::string::npos) << t;
  EXPECT_NE(t.find(Work("readme.txt") + "|"), std::string::npos) << t;

  std::string program = Work("prog.sh");
  WriteText(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + Work("prog.log") + "'\n");
  chmod(program.c_str(), 0755);
  EXPECT_TRUE(qeShellExecute(program, "\"a b\" c"));
  EXPECT_EQ(WaitForText(Work("prog.log"), 6), "a b|c|");
  EXPECT_FALSE(qeShellExecute(""));
}

TEST_F(ShellTest, ChangeNotifyRuns) {
  auto start = std::chrono::steady_clock::now();
  qeShellChangeNotify();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace

TEST_F(ShellTest, OpenURLPutsHttpsInFrontOfBareAddressesAndOpensNoProgram) {
  const std::string folder = Work("docs");
  std::filesystem::create_directories(folder);
  const struct {
    std::string text, address;
  } cases[] = {
      {"", ""},
      {"https://a.org/x", "https://a.org/x"},
      {"www.a.org/forum", "https://www.a.org/forum"},
      {"mailto:user@example.com", "https://mailto:user@example.com"},
      {"a//b", "a//b"},
      {folder, folder},
  };
  for (const auto& c : cases) EXPECT_EQ(qeURLAddress(c.text), c.address) << c.text;

  std::vector<std::string> opened;
  qeURLOpener = [&opened](const std::string& address) { opened.push_back(address); };
  for (const std::string text : {"", "www.a.org", "https://b.org", "-x://y", "/usr//bin/env", "a//b"})
    qeOpenURL(text);
  qeOpenURL(folder);
  qeURLOpener = nullptr;
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.a.org", "https://b.org", folder}));

  // Without an opener of the user interface: the desktop's opener.
  const std::string log = InstallOpener();
  qeOpenURL("www.c.org");
  EXPECT_EQ(WaitForText(log, 18), "https://www.c.org|");
  unsetenv("SETUP_OPENER");
}
