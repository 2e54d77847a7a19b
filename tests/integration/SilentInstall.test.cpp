// Whole unattended installations through the real installer, built from the
// demo product and run silently in a sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "InstallerSandbox.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "RealSetup.h"

namespace {

const char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO";

class SilentInstall : public DemoInstallerSandbox {
protected:
  RunResult Install(const std::string& dest, std::vector<std::string> extra = {}, const Environment& env = {}) {
    const std::string installer = Installer();
    std::vector<std::string> args = {"/AUTO=" + dest, "/SILENT"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(installer, args, env);
  }

  void ExpectEverythingIn(const std::string& dest);

  static bool Has(const std::vector<std::string>& files, const std::string& name) {
    return std::find(files.begin(), files.end(), name) != files.end();
  }

  // Value names of the installed-program entry in the order they stand in
  // the store's values file.
  std::vector<std::string> EntryValueOrder() {
    std::vector<std::string> names;
    auto text = SandboxFile("var/lib/setup/registry/HKLM32/Software/Microsoft/Windows/CurrentVersion/Uninstall/ORVO/.values");
    if (!text) return names;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(pos, end - pos);
      pos = end + 1;
      size_t eq = line.find('=');
      if (eq != std::string::npos && line[0] != '[') names.push_back(line.substr(0, eq));
    }
    return names;
  }
};

TEST_F(SilentInstall, WritesTheLanguageFamilysComponentsTheUninstallerAndTheEntry) {
  struct Case {
    const char* lang;
    std::string guide;                  // the Guide.txt source of that family
    std::vector<std::string> present;   // language files expected
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "Help/Guide.en.txt", {"Langs/English.lng"}, {"Langs/Russian.lng", "Langs/Ukrainian.lng", "Langs/German.lng"}},
      {"ru_RU.UTF-8", "Help/Guide.ru.txt", {"Langs/English.lng", "Langs/Russian.lng", "Langs/Ukrainian.lng"}, {"Langs/German.lng"}},
  };
  for (const auto& c : cases) {
    const std::string dest = Root(std::string("data/") + c.lang + "/ORVO");
    RunResult r = Install(dest, {}, {{"LANG", c.lang}});
    ASSERT_EQ(r.exitCode, 0) << c.lang << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.lang;
    const std::vector<std::string> files = Files(std::string("data/") + c.lang + "/ORVO");
    for (const auto& f : c.present) EXPECT_TRUE(Has(files, f)) << c.lang << " lacks " << f;
    for (const auto& f : c.absent) EXPECT_FALSE(Has(files, f)) << c.lang << " has " << f;
    for (const char* f : {"ORVO.exe", "Rodurire.exe", "Skins/Midnight/Colors.ini", "System/Data/Equalizer.ini",
                          "Uninstall.exe", "Uninstall.dat"})
      EXPECT_TRUE(Has(files, f)) << c.lang << " lacks " << f;
    EXPECT_EQ(SandboxFile(std::string("data/") + c.lang + "/ORVO/Help/Guide.txt"), ReadFile(ProductDir() + c.guide));
    // Programs are executable, data is not.
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/ORVO.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((dest + "/ReadMe.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);
  }
  // The file outside the destination is written too.
  EXPECT_TRUE(SandboxExists("opt/ORVO Shared/Codecs.ini"));

  // The uninstaller's package is a package setup-pack reads.
  RunResult list = RunSetupPack({"list", Root("data/en_US.UTF-8/ORVO/Uninstall.dat")});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("\tUninstall.ini\n"), std::string::npos) << list.out;
  RunResult verify = RunSetupPack({"verify", Root("data/en_US.UTF-8/ORVO/Uninstall.dat")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;

  // The entry of the last installation, its values in their order.
  EXPECT_EQ(EntryValueOrder(), (std::vector<std::string>{"NoModify", "NoRepair", "DisplayIcon", "DisplayName",
                                                        "DisplayVersion", "InstallDate", "InstallPath", "Publisher",
                                                        "UninstallString", "URLInfoAbout"}));
  auto path = Setting(kEntryKey, "InstallPath");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->text, Root("data/ru_RU.UTF-8/ORVO/"));
  EXPECT_EQ(Setting(kEntryKey, "DisplayName")->text, "ORVO");
  EXPECT_EQ(Setting(kEntryKey, "DisplayVersion")->text, "5.40.0.5402");
}

TEST_F(SilentInstall, PortableInstallationWritesNoEntry) {
  const std::string dest = Root("data/Portable");
  RunResult r = Install(dest, {"/PORTABLE"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(SandboxExists("data/Portable/Uninstall.exe"));
  EXPECT_FALSE(SettingKeyExists(kEntryKey));
}

TEST_F(SilentInstall, RunAgainReplacesTheInstallationAndKeepsTheOldOneInTheBackup) {
  const std::string dest = Root("data/Again");
  ASSERT_EQ(Install(dest).exitCode, 0);
  const std::string changed = dest + "/ReadMe.txt", locked = dest + "/History.txt";
  const std::string original = ReadFile(changed), history = ReadFile(locked);
  WriteFile(changed, "changed by the user\n");
  // A read-only file of the old installation goes like the rest.
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);

  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(changed), original);
  EXPECT_EQ(ReadFile(locked), history);
  EXPECT_FALSE(SandboxExists("data/Again/History.txt.bak"));
  // The user's text survives in the archive of the previous installation.
  const std::vector<std::string> backups = Files("data/Again/!Backup");
  ASSERT_EQ(backups.size(), 1u);
  RunResult unzip = Run("/usr/bin/unzip", {"-p", dest + "/!Backup/" + backups[0], "Program/ReadMe.txt"});
  EXPECT_EQ(unzip.out, "changed by the user\n");
}

TEST_F(SilentInstall, FailuresStopTheRunWithTheTargetAndTheReason) {
  // A component whose package entry is missing (setup-pack refuses to make
  // such an installer): the run is rolled back, the files before it go again.
  std::remove((ProductDir() + "History.txt").c_str());
  const std::string dest = Root("data/Missing");
  const std::string missing = BuildUncheckedInstaller("missing");
  ASSERT_FALSE(missing.empty());
  RunResult r = Run(missing, {"/AUTO=" + dest, "/SILENT"});
  EXPECT_EQ(r.exitCode, 3);
  // The error list's CR LF line ends reach standard error as "\n".
  EXPECT_EQ(r.err, "Setup: " + dest + "/History.txt\nCannot locate \"History.txt\" file in setup archive\n"
                   "Nothing was installed.\n");
  EXPECT_FALSE(SandboxExists("data/Missing/ReadMe.txt"));
  EXPECT_FALSE(SandboxExists("data/Missing/Uninstall.exe"));

  // A folder that cannot be created because a file stands in its place.
  ForgetInstaller();
  WriteProductFile("History.txt", "history\n");
  const std::string blocked = Root("data/Blocked");
  WriteFile(blocked + "/Icons", "a file where a folder belongs");
  // Without a backup only the product's own names are cleared beforehand.
  r = Install(blocked, {"/NOBACKUP"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err.rfind("Setup: " + blocked + "/Icons/ORVO.png\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(blocked + "/Icons/"), std::string::npos);
  EXPECT_FALSE(SandboxExists("data/Blocked/History.txt"));
  EXPECT_EQ(SandboxFile("data/Blocked/Icons"), "a file where a folder belongs");
}

// A destination whose name holds a variable's text or the "\n" escape: every
// file the installation writes, and every file its log names, lies in that
// folder ("\" is a path delimiter, so "a\nb" is the folder "a/nb").
void SilentInstall::ExpectEverythingIn(const std::string& dest) {
  const std::string folder = qeSystemPath(dest) + "/";
  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(::access((folder + "ORVO.exe").c_str(), F_OK) == 0);
  EXPECT_FALSE(SandboxExists("tmp/setup-" + std::to_string(::geteuid()) + "/ORVO.exe"));
  TQELIniFile log;
  log.LoadFromString(ReadUninstallLog(folder + "Uninstall.dat"));
  const int count = log.ReadInteger("Uninstall", "Count", 0);
  ASSERT_GE(count, 3);
  // A relative entry names a file of the folder the uninstaller runs in.
  auto file = [&](int i) {
    const std::string entry = log.ReadString("Uninstall", std::to_string(i));
    return qeSystemPath(!entry.empty() && entry[0] == '/' ? entry : folder + entry);
  };
  for (int i = 0; i < count; ++i) {
    if (file(i) == ProgramFiles("ORVO Shared/Codecs.ini")) continue;  // the one file outside
    EXPECT_EQ(file(i).rfind(folder, 0), 0u) << file(i);
    EXPECT_EQ(::access(file(i).c_str(), F_OK), 0) << file(i);
  }
  EXPECT_EQ(file(count - 2), folder + "Uninstall.dat");
  EXPECT_EQ(file(count - 1), folder + "Uninstall.exe");
}

// A user's settings file of absurd size (a sparse 4 GiB "user-dirs.dirs")
// is not read: the run says so in its log, takes the default desktop and
// goes on.
TEST_F(SilentInstall, AnAbsurdlyLargeUserFileIsNotRead) {
  const std::string dirs = platform::InvokingUser().home + ".config/user-dirs.dirs";
  WriteFile(dirs, "");
  std::filesystem::resize_file(dirs, 4ull << 30);
  RunResult r = Install(Root("opt/ORVO/"), {"/LOG=" + Work("run.log")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = ReadFile(Work("run.log"));
  EXPECT_NE(log.find("Not read: \"" + dirs + "\" is larger than 16 MB"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(platform::InvokingUser().home + "Desktop/ORVO.desktop"));
}

TEST_F(SilentInstall, DestinationWithAnEscapeKeepsEveryFileInIt) { ExpectEverythingIn(Root("data/a\\nb")); }

TEST_F(SilentInstall, DestinationWithVariableTextKeepsEveryFileInIt) {
  ExpectEverythingIn(Root("data/x$TEMP"));
}

TEST_F(SilentInstall, TheUninstallerStartsInUninstallModeForItsFolder) {
  const std::string dest = Root("data/Installed");
  ASSERT_EQ(Install(dest).exitCode, 0);
  RunResult r = Run(dest + "/Uninstall.exe", {"/PATH=" + dest}, {{"SETUP_DRY_RUN", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The folder holds the installation's configuration: Update is derived
  // from it in either mode.
  EXPECT_EQ(r.out, "mode=uninstall flags=Update dest=" + dest + "/\n");
  r = Run(dest + "/Uninstall.exe", {"/PATH=" + dest, "/AUTO", "/SILENT"}, {{"SETUP_DRY_RUN", "1"}});
  EXPECT_EQ(r.out, "mode=uninstall flags=Auto,Update,Silent dest=" + dest + "/\n");
}

}  // namespace
