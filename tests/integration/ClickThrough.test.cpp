// An interactive installation and uninstallation, clicked through as a user
// does it: the real installer on a virtual X server, driven only with real
// key presses and mouse clicks (xdotool) at the places the controls are
// drawn. Every page is saved to <build>/screenshots/xvfb/click-*.png in the
// order shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "InstallerSandbox.h"

namespace {

// Where the controls are, in the 640 x 480 wizard window: a page lies below
// the header and the step strip (67 pixels) and above the footer; full-screen
// pages start at the top.
constexpr int kPageTop = 67;
struct Point {
  int x, y;
};
constexpr Point kNext{571, 459};
constexpr Point kLicenseAccept{35, kPageTop + 331 + 8};
constexpr Point kPathEdit{200, kPageTop + 70 + 10};
constexpr Point kDesktopShortcut{67, kPageTop + 70 + 8};
constexpr Point kRunBox1{217, 120 + 8}, kRunBox2{217, 144 + 8};
constexpr Point kRemoveBackups{51, kPageTop + 40 + 8};

class ClickThrough : public DemoDesktopSandbox {
protected:
  void Click(const std::string& window, Point p) {
    ClickAt(window, p.x, p.y);
    Settle();
  }
  // The window repaints after a click or key.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
  // Saves the screen as the next picture of the run.
  void Page(const std::string& name) {
    Settle();
    char number[16];  // room for any int
    std::snprintf(number, sizeof number, "%02d", ++shot_);
    Screenshot(std::string("click-") + number + "-" + name);
  }
  std::string ScreenBytes(const std::string& name) {
    Screenshot(name);
    return ReadFile(BuildDir() + "screenshots/xvfb/" + name + ".png");
  }
  // Waits until the file exists (or is gone), up to limit.
  bool WaitFor(const std::string& rel, bool exists, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (SandboxExists(rel) != exists && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return SandboxExists(rel) == exists;
  }

  int shot_ = 0;
};

TEST_F(ClickThrough, InstallAndUninstallAsAUserDoes) {
  const std::string dest = Root("opt/Clicked/");
  auto run = Start(Installer(), {}, Desktop());

  const std::string dialog = WaitForWindow("Select Language");
  ASSERT_FALSE(dialog.empty()) << "no language dialog";
  Page("language");
  PressKey(dialog, "Return");  // English, the default here

  const std::string wizard = WaitForWindow("ORVO Setup");
  ASSERT_FALSE(wizard.empty()) << "no wizard";
  Page("welcome");
  Click(wizard, kNext);
  Page("license");

  // Next does nothing until the licence is accepted: the screen stays the
  // same (the pointer rests on Next for both pictures).
  ClickAt(wizard, kNext.x, kNext.y);
  Settle();
  const std::string before = ScreenBytes("click-gate-before");
  Click(wizard, kNext);
  EXPECT_EQ(ScreenBytes("click-gate-after"), before) << "Next left the licence page before it was accepted";
  Click(wizard, kLicenseAccept);
  Page("license-accepted");
  Click(wizard, kNext);
  Page("destination");

  // The destination: select what the edit holds and type a folder.
  Click(wizard, kPathEdit);
  EXPECT_EQ(Xdotool({"key", "ctrl+a"}).exitCode, 0);
  TypeInto(wizard, dest);
  Page("destination-typed");
  Click(wizard, kNext);
  Page("integration");
  Click(wizard, kDesktopShortcut);  // no desktop shortcut
  Page("integration-unticked");
  Click(wizard, kNext);
  Page("ready");
  Click(wizard, kNext);  // Install
  Page("install");

  // The finish page comes when the run has ended.
  ASSERT_TRUE(WaitFor("opt/Clicked/Uninstall.exe", true, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Page("finish");
  Click(wizard, kRunBox1);
  Click(wizard, kRunBox2);
  Page("finish-unticked");
  Click(wizard, kNext);  // Finish
  RunResult r = Finish(*run);
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // No entry on the desktop, and the same tree as a silent installation.
  auto desktopEntries = [this] {
    std::vector<std::string> found;
    for (const std::string& f : Files())
      if (f.rfind("opt/", 0) != 0 && f.find("Desktop/") != std::string::npos) found.push_back(f);
    return found;
  };
  EXPECT_TRUE(desktopEntries().empty()) << ::testing::PrintToString(desktopEntries());
  ASSERT_EQ(Run(Installer(), {"/AUTO=" + Root("opt/Silent/"), "/SILENT"}).exitCode, 0);
  EXPECT_EQ(Files("opt/Clicked"), Files("opt/Silent"));
  EXPECT_FALSE(desktopEntries().empty()) << "the silent installation makes the desktop entry the user declined";

  // The installed uninstaller, started the same way: it offers its options,
  // removes the backups when asked, and ends on its finish page.
  auto uninstall = Start(dest + "Uninstall.exe", {}, Desktop());
  const std::string undialog = WaitForWindow("Select Language");
  ASSERT_FALSE(undialog.empty()) << "no language dialog from the uninstaller";
  Page("uninstall-language");
  PressKey(undialog, "Return");
  const std::string unwizard = WaitForWindow("ORVO Uninstall");  // its title says what it does
  if (unwizard.empty()) {
    Screenshot("click-no-uninstall-wizard");
    Kill(*uninstall);
    RunResult u = Finish(*uninstall);
    FAIL() << "no uninstall wizard; exit " << u.exitCode << ": " << u.err;
  }
  Page("uninstall-options");
  Click(unwizard, kRemoveBackups);
  Page("uninstall-options-ticked");
  Click(unwizard, kNext);  // Uninstall
  Page("uninstall");
  ASSERT_TRUE(WaitFor("opt/Clicked/ORVO.exe", false, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Page("uninstall-finish");
  Click(unwizard, kNext);  // Finish
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!WaitForWindow("ORVO Uninstall", std::chrono::seconds(1)).empty() && std::chrono::steady_clock::now() < end) {
  }
  EXPECT_TRUE(WaitForWindow("ORVO Uninstall", std::chrono::seconds(1)).empty()) << "the uninstall wizard stayed";
  Finish(*uninstall);
  // The program is gone; the user's settings stay (their removal was not
  // asked for), beside the record of the demo's helper program.
  EXPECT_TRUE(WaitFor("opt/Clicked/Uninstall.exe", false, std::chrono::seconds(30)));
  EXPECT_EQ(Files("opt/Clicked"), (std::vector<std::string>{"ORVO.ini", "Rodurire.log"}));
}

// "Remove my settings" over a profile that holds what users keep (names
// with "\", Latin-1 bytes or a newline, a name of 255 bytes, a read-only
// file, a FIFO, a socket, a folder tree too deep to walk): the uninstaller
// removes every entry it can, and names what stays on its finish page, on
// standard error and with exit code 4.
TEST_F(ClickThrough, RemovingTheSettingsTakesEveryOddEntryAndNamesWhatStays) {
  WriteFile(Root("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000::/home/ann:/bin/sh\n");
  std::filesystem::create_directories(Root("home/ann"));
  const std::string dest = Root("opt/ORVO/");
  ASSERT_EQ(Run(Installer(), {"/AUTO=" + dest, "/SILENT"}).exitCode, 0);
  const std::string profile = Root("home/ann/.config/ORVO/");
  for (const std::string& name : {std::string("AC\\DC.m3u"), std::string("caf\xe9.m3u"), std::string("a\nb.m3u"),
                                  std::string(255, 'n'), std::string("ro.ini")})
    WriteFile(profile + name, "x");
  ::chmod((profile + "ro.ini").c_str(), 0444);
  ASSERT_EQ(::mkfifo((profile + "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((profile + "sock").c_str(), S_IFSOCK | 0600, 0), 0);
  std::string deep = "Lists/";
  for (int i = 0; i < 300; ++i) deep += "d/";
  WriteFile(profile + deep + "deep.m3u", "x");

  // Started on the folder, so that this process is the one that works and
  // its exit code is the run's.
  auto uninstall = Start(dest + "Uninstall.exe", {"/PATH=" + dest}, Desktop());
  const std::string dialog = WaitForWindow("Select Language");
  ASSERT_FALSE(dialog.empty());
  PressKey(dialog, "Return");
  const std::string wizard = WaitForWindow("ORVO Uninstall");
  ASSERT_FALSE(wizard.empty()) << "no uninstall wizard";
  PressKey(wizard, "alt+s");  // remove my settings
  Page("remove-settings");
  PressKey(wizard, "Return");  // Uninstall
  ASSERT_TRUE(WaitFor("opt/ORVO/ORVO.exe", false, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Page("remove-settings-finish");
  PressKey(wizard, "Return");  // Finish
  RunResult r = Finish(*uninstall);
  EXPECT_EQ(r.exitCode, 4) << r.err;
  // What stays is the folder too deep to walk, named; everything else went.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(profile))
    if (!e.is_directory()) left.push_back(e.path().string().substr(profile.size()));
  EXPECT_EQ(left, (std::vector<std::string>{deep + "deep.m3u"}));
  EXPECT_NE(r.err.find("Setup: Left: \"" + profile + "Lists/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lies too deep"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A keyboard user, in English and in Russian, with a window manager: only
// Tab, Shift+Tab, Space, Enter and Alt with a letter, never the mouse. At
// several steps the focused control's area is compared with and without the
// focus: the focus must show.
struct KeyboardCase {
  const char* name;
  const char* lang;       // LANG: the language the dialog preselects
  const char* wizard;     // the installer's window title
  const char* unwizard;   // the uninstaller's
  const char* next;       // Alt+letter of Next
  const char* accept;     // Alt+letter of the licence box
  const char* desktop;    // Alt+letter of the desktop shortcut box
  const char* backups;    // Alt+letter of "remove the backups"
  const char* finish;     // Alt+letter of Finish
  bool addons;            // the add-ons page is offered
};

class KeyboardOnly : public ClickThrough, public ::testing::WithParamInterface<KeyboardCase> {
protected:
  void Key(const std::string& window, const std::string& key) {
    PressKey(window, key);
    Settle();
  }
  // The area looks different with the focus than without: the focus is
  // moved away with `away` and back with `back` between the two pictures.
  void ExpectFocusShows(const std::string& window, int x, int y, int w, int h, const std::string& away,
                        const std::string& back, const std::string& what) {
    const std::string with = GrabArea(window, x, y, w, h, std::string("keys-") + GetParam().name + "-" + what + "-focus");
    Key(window, away);
    const std::string without = GrabArea(window, x, y, w, h, std::string("keys-") + GetParam().name + "-" + what + "-nofocus");
    if (!back.empty()) Key(window, back);
    EXPECT_FALSE(with.empty());
    EXPECT_TRUE(with != without) << "no visible focus on " << what;
  }
};

TEST_P(KeyboardOnly, InstallAndUninstall) {
  const KeyboardCase& c = GetParam();
  const std::string wm = StartWindowManager();
  if (!wm.empty()) GTEST_SKIP() << wm;
  // The letters of a language other than English get keys of their own.
  std::vector<std::string> letters;
  for (const char* key : {c.next, c.accept, c.desktop, c.backups, c.finish}) {
    const std::string name = std::string(key).substr(std::string(key).find('+') + 1);
    if (name.size() > 1 && std::find(letters.begin(), letters.end(), name) == letters.end()) letters.push_back(name);
  }
  if (!letters.empty()) {
    const std::string why = BindKeys(letters);
    ASSERT_TRUE(why.empty()) << why;
  }
  Environment env = Desktop();
  env["LANG"] = c.lang;
  const std::string prefix = std::string("keys-") + c.name + "-";
  auto run = Start(Installer(), {}, env);
  const std::string dialog = WaitForWindow("Select Language");
  ASSERT_FALSE(dialog.empty());
  Key(dialog, "Return");
  const std::string wizard = WaitForWindow(c.wizard);
  ASSERT_FALSE(wizard.empty()) << "no wizard";
  Screenshot(prefix + "01-welcome");
  Key(wizard, c.next);  // Alt+letter of Next
  Screenshot(prefix + "02-license");
  // The licence: the text has the focus; Tab to the box, which shows it.
  // (Tab inside the text goes from link to link: the box's letter ticks it.)
  Key(wizard, "Tab");
  ExpectFocusShows(wizard, 24, 67 + 327, 592, 24, "shift+Tab", "", "licence-box");
  Key(wizard, c.accept);
  Screenshot(prefix + "03-license-accepted");
  Key(wizard, "Return");
  Screenshot(prefix + "04-destination");
  // Next has the focus on every page.
  ExpectFocusShows(wizard, 507, 443, 129, 33, "shift+Tab", "Tab", "next");
  Key(wizard, "Return");
  if (c.addons) {
    Screenshot(prefix + "05-addons");
    Key(wizard, "Return");
  }
  Screenshot(prefix + "06-integration");
  Key(wizard, c.desktop);  // no desktop shortcut
  ExpectFocusShows(wizard, 56, 67 + 66, 548, 24, "Tab", "shift+Tab", "desktop-box");
  Key(wizard, "Return");
  Screenshot(prefix + "07-ready");
  Key(wizard, "Return");  // Install
  ASSERT_TRUE(WaitFor("opt/ORVO/Uninstall.exe", true, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Screenshot(prefix + "08-finish");
  // The run boxes: Tab from Finish, untick both, Alt+letter of Finish.
  Key(wizard, "Tab");
  ExpectFocusShows(wizard, 206, 116, 328, 25, "shift+Tab", "Tab", "run-box");
  Key(wizard, "space");
  Key(wizard, "Tab");
  Key(wizard, "space");
  Screenshot(prefix + "09-finish-unticked");
  Key(wizard, c.finish);
  RunResult r = Finish(*run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The desktop shortcut was declined; nothing was started (both boxes off).
  for (const std::string& f : Files())
    EXPECT_TRUE(f.rfind("opt/", 0) == 0 || f.find("Desktop/") == std::string::npos) << f;

  auto uninstall = Start(Root("opt/ORVO/Uninstall.exe"), {}, env);
  const std::string undialog = WaitForWindow("Select Language");
  ASSERT_FALSE(undialog.empty());
  Key(undialog, "Return");
  const std::string unwizard = WaitForWindow(c.unwizard);
  ASSERT_FALSE(unwizard.empty()) << "no uninstall wizard titled " << c.unwizard;
  Key(unwizard, c.backups);
  Screenshot(prefix + "10-uninstall-options");
  Key(unwizard, "Return");  // Uninstall
  ASSERT_TRUE(WaitFor("opt/ORVO/ORVO.exe", false, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Screenshot(prefix + "11-uninstall-finish");
  Key(unwizard, "Return");  // Finish has the focus
  RunResult u = Finish(*uninstall);
  EXPECT_EQ(u.exitCode, 0) << u.err;
  EXPECT_TRUE(WaitFor("opt/ORVO/Uninstall.exe", false, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, KeyboardOnly,
    // xdotool matches titles in the C locale: the Russian ones by their
    // Latin end ("Установка ORVO", "Удаление ORVO").
    ::testing::Values(KeyboardCase{"en", "en_US.UTF-8", "ORVO Setup", "ORVO Uninstall", "alt+n", "alt+a", "alt+d",
                                   "alt+k", "alt+f", false},
                      KeyboardCase{"ru", "ru_RU.UTF-8", ".* ORVO", ".* ORVO", "alt+Cyrillic_de", "alt+Cyrillic_pe",
                                   "alt+Cyrillic_er", "alt+Cyrillic_er", "alt+Cyrillic_ghe", true}),
    [](const ::testing::TestParamInfo<KeyboardCase>& info) { return std::string(info.param.name); });

}  // namespace
