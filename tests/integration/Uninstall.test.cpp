// Uninstallations through the real installed uninstaller, in a sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"

namespace {

namespace fs = std::filesystem;

const char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO";

class Uninstall : public DemoInstallerSandbox {
protected:
  void InstallInto(const std::string& dest) {
    RunResult r = Run(Installer(), {"/AUTO=" + dest, "/SILENT"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The desktop entries in the sandbox, outside the destinations (data/).
  std::vector<std::string> DesktopEntries() const {
    std::vector<std::string> entries;
    for (const std::string& f : Files())
      if (f.rfind("data/", 0) != 0 && f.size() > 8 && f.compare(f.size() - 8, 8, ".desktop") == 0) entries.push_back(f);
    return entries;
  }
};

// Started as the installed-program entry starts it: the uninstaller moves to
// its copy in the temporary folder, which removes what was installed and
// registered, the backups (an Auto run's default), and nothing else.
TEST_F(Uninstall, TheEntrysUninstallerRemovesWhatWasInstalledAndNothingElse) {
  const std::string dest = Root("data/ORVO/");
  ASSERT_NO_FATAL_FAILURE(InstallInto(dest));
  ASSERT_FALSE(DesktopEntries().empty());
  ASSERT_TRUE(SettingKeyExists(kEntryKey));
  WriteFile(dest + "notes.txt", "the user's own file\n");
  WriteFile(dest + "!Backup/z Before install 5.40 [2026.01.01 00-00-00].zip", "an archive\n");
  WriteFile(dest + "Profile/settings.ini", "portable profile\n");

  RunResult r = Run(dest + "Uninstall.exe", {"/AUTO", "/SILENT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The copy works on its own after the first process has ended.
  const std::string copy = Root("tmp/setup-0/Uninstall.exe");
  for (int i = 0; i < 1000 && (fs::exists(copy) || SettingKeyExists(kEntryKey)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(SettingKeyExists(kEntryKey));
  EXPECT_TRUE(DesktopEntries().empty());
  // The integration program was told to undo the integration, last.
  const std::string rodurire = SandboxFile("data/ORVO/Rodurire.log").value_or("");
  EXPECT_EQ(rodurire.substr(rodurire.rfind('\n', rodurire.size() - 2) + 1), "/REG=U\n") << rodurire;
  // Left: the user's files, the configuration, the portable profile and the
  // log of the integration program; every installed file and emptied folder
  // is gone.
  EXPECT_EQ(FileTree("data/ORVO"), (std::vector<std::string>{"ORVO.ini", "Profile/", "Profile/settings.ini",
                                                             "Rodurire.log", "notes.txt"}));
}

// A damaged or hostile log never deletes outside the installation: entries
// with "..", absolute entries and entries through a link planted in the
// folder are passed over.
TEST_F(Uninstall, AHostileLogDeletesNothingOutsideTheFolder) {
  const std::string dest = Root("data/ORVO/");
  ASSERT_NO_FATAL_FAILURE(InstallInto(dest));
  WriteFile(Root("data/outside.txt"), "precious\n");
  WriteFile(Root("data/elsewhere/secret.txt"), "precious\n");
  WriteFile(Root("etc/passwd-like"), "precious\n");
  // A sibling folder whose name begins like the installation's, at the same
  // depth and deeper: a check that compares the start of the path text
  // would let these through.
  WriteFile(Root("data/ORVO2/x.txt"), "precious\n");
  WriteFile(Root("data/ORVO2/Plugins/x.txt"), "precious\n");
  fs::create_directory_symlink(Root("data/elsewhere"), dest + "link");
  WriteFile(Work("Uninstall.ini"), "[Uninstall]\r\n0=../outside.txt\r\n1=" + Root("etc/passwd-like") +
                                       "\r\n2=link/secret.txt\r\n3=Help/../../outside.txt\r\n4=ReadMe.txt"
                                       "\r\n5=../ORVO2/x.txt\r\n6=Help/../../ORVO2/Plugins/x.txt\r\n7=" +
                                       Root("data/ORVO2/x.txt") + "\r\nCount=8\r\n");
  RunResult p = RunSetupPack({"create", Work("Uninstall.dat"), "Uninstall.ini=" + Work("Uninstall.ini")});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  fs::copy_file(Work("Uninstall.dat"), dest + "Uninstall.dat", fs::copy_options::overwrite_existing);

  RunResult r = Run(dest + "Uninstall.exe", {"/PATH=" + dest, "/AUTO", "/SILENT"});
  // The entry through the link is refused and stays: the run succeeded with
  // a file left as it was.
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_FALSE(fs::exists(dest + "ReadMe.txt"));
  EXPECT_EQ(SandboxFile("data/outside.txt"), "precious\n");
  EXPECT_EQ(SandboxFile("data/elsewhere/secret.txt"), "precious\n");
  EXPECT_EQ(SandboxFile("etc/passwd-like"), "precious\n");
  EXPECT_EQ(SandboxFile("data/ORVO2/x.txt"), "precious\n");
  EXPECT_EQ(SandboxFile("data/ORVO2/Plugins/x.txt"), "precious\n");
}

// An uninstallation that could remove none of the files that were there has
// failed, and says so.
TEST_F(Uninstall, RemovingNothingIsAFailure) {
  const std::string dest = Root("data/ORVO/");
  ASSERT_NO_FATAL_FAILURE(InstallInto(dest));
  WriteFile(Work("Uninstall.ini"), "[Uninstall]\r\n0=ReadMe.txt\r\n1=History.txt\r\nCount=2\r\n");
  RunResult p = RunSetupPack({"create", Work("Uninstall.dat"), "Uninstall.ini=" + Work("Uninstall.ini")});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  fs::copy_file(Work("Uninstall.dat"), dest + "Uninstall.dat", fs::copy_options::overwrite_existing);
  // An immutable file cannot be deleted even by root.
  for (const char* name : {"ReadMe.txt", "History.txt"})
    if (std::system(("chattr +i '" + dest + name + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "the file system cannot make files immutable";
  RunResult r = Run(dest + "Uninstall.exe", {"/PATH=" + dest, "/AUTO", "/SILENT"});
  for (const char* name : {"ReadMe.txt", "History.txt"})
    (void)std::system(("chattr -i '" + dest + name + "' 2>/dev/null").c_str());
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("Nothing of ORVO could be removed from \"" + dest + "\""), std::string::npos) << r.err;
  // The failed run is rolled back, the integration with the system too: the
  // integration program, told to undo it, was told to register again.
  EXPECT_NE(r.err.find("Nothing was removed: the installation was restored."), std::string::npos) << r.err;
  const std::string calls = SandboxFile("data/ORVO/Rodurire.log").value_or("");
  EXPECT_TRUE(calls.ends_with("/REG=U\n/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2\n")) << calls;
  EXPECT_TRUE(SettingKeyExists(kEntryKey));
}

}  // namespace
