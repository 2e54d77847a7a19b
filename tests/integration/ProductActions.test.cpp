// What a silent installation of the demo product leaves besides its files:
// the configuration that later runs read, the desktop entries, the call of
// the integration program, the cache refresh, and the closing of the
// product's running windows (under a virtual X server).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"
#include "QEL.FileFormats.INI.h"

namespace {

class ProductActions : public DemoInstallerSandbox {
protected:
  RunResult Install(const std::string& dest, std::vector<std::string> extra = {}, const Environment& env = {},
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
    const std::string installer = Installer();
    std::vector<std::string> args = {"/AUTO=" + dest, "/SILENT"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(installer, args, env, limit);
  }

  // The desktop entries in the sandbox, outside the destinations (data/).
  std::vector<std::string> DesktopEntries() const {
    std::vector<std::string> entries;
    for (const std::string& f : Files())
      if (f.rfind("data/", 0) != 0 && f.size() > 8 && f.compare(f.size() - 8, 8, ".desktop") == 0) entries.push_back(f);
    return entries;
  }

  std::string IniSection(const std::string& rel, const std::string& section) const {
    TQELIniFile ini(Root(rel));
    return ini.ReadSectionText(section);
  }
};

TEST_F(ProductActions, SilentInstallationConfiguresIntegratesAndMakesTheDesktopEntries) {
  const std::string dest = Root("data/ORVO");
  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The configuration, keys in their order.
  const std::string system = IniSection("data/ORVO/ORVO.ini", "System");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(system, m,
                               std::regex("ID=(\\{[0-9A-F-]{36}\\})\r\nDefaultLang=English.lng\r\nUserMode=1\r\n"
                                          "Version=5402\r\n")))
      << system;
  const std::string firstId = m[1];

  // The entries of the Shortcuts group that lead to programs: one on the
  // desktop, one in the applications menu; the text document gets none.
  const std::vector<std::string> entries = DesktopEntries();
  ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(Files());
  EXPECT_TRUE(std::count(entries.begin(), entries.end(), "usr/local/share/applications/ORVO/ORVO.desktop"));
  const std::string validator = platform::FindProgram("desktop-file-validate");
  for (const std::string& e : entries) {
    const std::string text = *SandboxFile(e);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=ORVO\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"" + dest + "/ORVO.exe\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + dest + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + dest + "/Icons/ORVO.png\n"), std::string::npos) << text;
    if (validator.empty()) continue;
    RunResult v = Run(validator, {Root(e)});
    EXPECT_EQ(v.exitCode, 0) << e << ": " << v.out << v.err;
    EXPECT_EQ(v.out + v.err, "") << e;
  }

  // The integration program, once, without the question an interactive run asks.
  EXPECT_EQ(SandboxFile("data/ORVO/Rodurire.log"), "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2\n");
  // The refresh of the applications folder the entries were made in.
  if (!platform::FindProgram("update-desktop-database").empty()) {
    EXPECT_TRUE(SandboxExists("usr/local/share/applications/mimeinfo.cache"));
  }

  // A later run recognises the installation as one to update ...
  RunResult dry = Run(Installer(), {"/AUTO=" + dest, "/SILENT"}, {{"SETUP_DRY_RUN", "1"}});
  EXPECT_EQ(dry.out, "mode=install flags=Auto,Update,Silent dest=" + dest + "/\n") << dry.err;
  // (with "UPDATE", which insists on it, the run is no longer silent: this
  // build then has no window to show) ...
  dry = Run(Installer(), {"/AUTO=" + dest, "/SILENT", "/UPDATE"}, {{"SETUP_DRY_RUN", "1"}});
  EXPECT_EQ(dry.out, "mode=install flags=Auto,Update dest=" + dest + "/\n") << dry.err;
  // ... and the update neither integrates nor makes entries again.
  for (const std::string& e : entries) ASSERT_EQ(::unlink(Root(e).c_str()), 0);
  r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No new line (the preparation may have archived the old log with the
  // previous installation).
  const auto log = SandboxFile("data/ORVO/Rodurire.log");
  EXPECT_TRUE(!log || *log == "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2\n") << *log;
  EXPECT_TRUE(DesktopEntries().empty());
  const std::string again = IniSection("data/ORVO/ORVO.ini", "System");
  EXPECT_EQ(again.find(firstId), std::string::npos) << again;  // a new ID every installation
}

TEST_F(ProductActions, PortableInstallationIsNeitherIntegratedNorLinked) {
  RunResult r = Install(Root("data/Stick"), {"/PORTABLE"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string system = IniSection("data/Stick/ORVO.ini", "System");
  EXPECT_NE(system.find("\r\nUserMode=0\r\nVersion=5402\r\n"), std::string::npos) << system;
  EXPECT_TRUE(DesktopEntries().empty());
  EXPECT_FALSE(SandboxExists("data/Stick/Rodurire.log"));
  // The copy is recognised as portable.
  RunResult dry = Run(Installer(), {"/AUTO=" + Root("data/Stick"), "/SILENT"}, {{"SETUP_DRY_RUN", "1"}});
  EXPECT_EQ(dry.out, "mode=install flags=Auto,Portable,Update,Silent dest=" + Root("data/Stick/") + "\n");
}

TEST_F(ProductActions, TheDesktopEntryBelongsToTheUserAndIsMarkedTrustedAsThatUser) {
  // Setup elevated by "nobody", whose home (mapped into the sandbox) is theirs.
  const unsigned nobody = 65534;
  ASSERT_EQ(::mkdir(Root("nonexistent").c_str(), 0755), 0);
  ASSERT_EQ(::chown(Root("nonexistent").c_str(), nobody, nobody), 0);
  // A gio that records who ran it and with what.
  WriteFile(Work("bin/gio"), "#!/bin/sh\necho \"$(id -u) $*\" >> '" + Work("gio/log") + "'\n");
  ASSERT_EQ(::chmod(Work("bin/gio").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Work("gio").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Work("gio").c_str(), 0777), 0);
  const std::string path = Work("bin") + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
  RunResult r = Install(Root("data/ORVO"), {},
                        {{"PKEXEC_UID", std::to_string(nobody)}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"PATH", path}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string link = Root("nonexistent/Desktop/ORVO.desktop");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0) << ::testing::PrintToString(Files("nonexistent"));
  EXPECT_EQ(st.st_uid, nobody);
  ASSERT_EQ(::lstat(Root("nonexistent/Desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  // Only the entry on the desktop is marked; the menu's is not.
  EXPECT_EQ(ReadFile(Work("gio/log")), std::to_string(nobody) + " set " + link + " metadata::trusted true\n");

  // A desktop that leads out of the home, by a link or by the user's folder
  // settings, gets nothing, and nowhere else does either: the shortcut is
  // reported as left (exit 4).
  ASSERT_EQ(::mkdir(Root("victim").c_str(), 0755), 0);
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::rmdir(Root("nonexistent/Desktop").c_str()), 0);
  ASSERT_EQ(::symlink(Root("victim").c_str(), Root("nonexistent/Desktop").c_str()), 0);
  r = Install(Root("data/Second"), {}, {{"PKEXEC_UID", std::to_string(nobody)}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  ASSERT_EQ(::unlink(Root("nonexistent/Desktop").c_str()), 0);
  WriteFile(Root("nonexistent/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"/victim\"\n");
  r = Install(Root("data/Third"), {}, {{"PKEXEC_UID", std::to_string(nobody)}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_TRUE(Files("victim").empty()) << ::testing::PrintToString(Files("victim"));
  // Nor in the temporary folders.
  for (const std::string& f : Files("tmp"))
    EXPECT_EQ(f.find(".desktop"), std::string::npos) << f;
}

// Under a virtual X server: the product's windows are asked to close before
// anything is written.
class ProductWindows : public ProductActions {
protected:
  void SetUp() override {
    ProductActions::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = StartDesktop("640x480x24");
    if (!why.empty()) GTEST_SKIP() << "no virtual desktop: " << why;
    windowProgram_ = BuildDir() + "tests/x11-test-window";
    if (::access(windowProgram_.c_str(), X_OK) != 0) GTEST_SKIP() << "x11-test-window was not built (no Xlib)";
  }
  void TearDown() override {
    windows_.clear();
    ProductActions::TearDown();
  }

  // Opens a window of the class; it closes at the given request (0: never)
  // and logs each request with whether watch exists then.
  std::string OpenWindow(const std::string& cls, int requests, const std::string& watch) {
    const std::string log = Work(cls + ".log");
    auto run = Start(windowProgram_, {cls, log, std::to_string(requests), watch}, Desktop());
    for (int i = 0; i < 200 && ReadLog(log).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ReadLog(log), "ready\n") << cls;
    windows_.push_back(std::move(run));
    return log;
  }
  static std::string ReadLog(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 ? ReadFile(path) : "";
  }

  std::string windowProgram_;
  std::vector<std::unique_ptr<Background>> windows_;
};

TEST_F(ProductWindows, AreClosedBeforeAnyFileIsWrittenInAsManyPassesAsTheyNeed) {
  const std::string dest = Root("data/ORVO");
  const std::string once = OpenWindow("TORVOMainForm", 1, dest + "/ORVO.exe");
  const std::string twice = OpenWindow("TORVO2MainW", 2, dest + "/ORVO.exe");
  RunResult r = Install(dest, {}, Desktop());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (auto& w : windows_) EXPECT_EQ(Finish(*w, std::chrono::seconds(10)).exitCode, 0);

  std::smatch m;
  const std::string first = ReadLog(once);
  EXPECT_TRUE(std::regex_match(first, std::regex("ready\nrequest 1 [0-9]+ absent\n"))) << first;
  const std::string second = ReadLog(twice);
  ASSERT_TRUE(std::regex_match(second, m, std::regex("ready\nrequest 1 ([0-9]+) absent\nrequest 2 ([0-9]+) absent\n")))
      << second;
  // The second request comes with the next pass, after the pause.
  EXPECT_GE(std::stol(m[2]) - std::stol(m[1]), 1900) << second;
  EXPECT_TRUE(SandboxExists("data/ORVO/ORVO.exe"));
}

TEST_F(ProductWindows, AWindowThatNeverClosesEndsAnUnattendedRun) {
  const std::string dest = Root("data/ORVO");
  const std::string log = OpenWindow("TORVOLibMainForm", 0, dest + "/ORVO.exe");
  const auto start = std::chrono::steady_clock::now();
  auto run = Start(Installer(), {"/AUTO=" + dest, "/SILENT"}, Desktop());
  // A display is reachable, so the error is shown in the "Setup" box too.
  const std::string box = WaitForWindow("Setup", std::chrono::seconds(90));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(box.empty()) << "no error box";
  PressKey(box, "Return");
  RunResult r = Finish(*run);
  // The run had begun: it had asked the program's windows to close.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err,
            "Setup: ORVO is still running: a window of it did not close. Close ORVO and its tools, then run Setup "
            "again.\n");
  EXPECT_GE(took, std::chrono::seconds(60));
  EXPECT_LT(took, std::chrono::seconds(90));
  EXPECT_FALSE(SandboxExists("data/ORVO/ORVO.exe"));
  EXPECT_NE(ReadLog(log).find("request 30 "), std::string::npos) << ReadLog(log);
  for (auto& w : windows_) Kill(*w);
}

}  // namespace
