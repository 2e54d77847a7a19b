// The installer's windows, as a user meets them: the real installer started
// on a virtual X server and driven with real key presses (xdotool), and the
// runs that must get by without any window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "InstallerSandbox.h"
#include "Platform.h"
#include "ResourceBundle.h"

namespace fs = std::filesystem;

class Windows : public DemoDesktopSandbox {};

TEST_F(Windows, StartedWithoutSwitchesTheInstallerAsksForTheLanguageThenShowsTheWizard) {
  auto run = Start(Installer(), {}, Desktop());
  const std::string dialog = WaitForWindow("Select Language");
  if (dialog.empty()) {
    Kill(*run);
    const RunResult r = Finish(*run, std::chrono::seconds(10));
    FAIL() << "no language dialog; the installer ended with " << r.exitCode << ", saying: " << r.err << r.out;
  }
  Screenshot("1-language");
  PressKey(dialog, "Return");
  const std::string wizard = WaitForWindow("ORVO Setup");
  ASSERT_FALSE(wizard.empty()) << "no wizard after the language dialog";
  Screenshot("2-wizard");
  Kill(*run);
  EXPECT_FALSE(SandboxExists("opt/ORVO"));
}

TEST_F(Windows, ADamagedInstallerShowsTheSetupBoxAndWithoutADisplayOnlyPrintsTheError) {
  // One byte of the product package flipped: the package fails its checks.
  const std::string good = ReadFile(Installer());
  platform::ResourceBundle bundle;
  ASSERT_TRUE(bundle.Open(Installer()).ok());
  const std::uint64_t productOffset = bundle.Find("PRODUCT")->offset;
  bundle.Close();
  std::string bytes = good;
  bytes[productOffset + 20] ^= 0x01;
  const std::string damaged = Work("damaged");
  WriteFile(damaged, bytes);
  fs::permissions(damaged, fs::perms::owner_all);

  // The product package is decoded while the first window shows: the
  // language dialog gives way to the box when it closes, and with AUTO the
  // wizard's install page waits for the package; both before anything is
  // written.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/AUTO=" + Root("opt/ORVO")}}) {
    SCOPED_TRACE(args.empty() ? "no switches" : args[0]);
    auto run = Start(damaged, args, Desktop());
    std::string box;
    if (args.empty()) {
      // When the decode fails before the dialog is up, the box comes first.
      std::string dialog;
      for (int i = 0; i < 100 && dialog.empty() && box.empty(); ++i) {
        dialog = WaitForWindow("Select Language", std::chrono::seconds(0));
        box = WaitForWindow("Setup", std::chrono::seconds(0));
      }
      ASSERT_FALSE(dialog.empty() && box.empty()) << "neither the language dialog nor the box";
      if (box.empty()) PressKey(dialog, "Return");
    }
    if (box.empty()) box = WaitForWindow("Setup");
    if (box.empty()) {
      Screenshot("damaged-installer-no-box");
      Kill(*run);
      RunResult r = Finish(*run);
      FAIL() << "no \"Setup\" box; exit " << r.exitCode << "; " << r.err;
    }
    if (args.empty()) Screenshot("damaged-installer");
    PressKey(box, "Return");
    RunResult shown = Finish(*run);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("Setup: Package was corrupted"), std::string::npos) << shown.err;
    EXPECT_FALSE(SandboxExists("opt/ORVO"));
  }

  // Without a display: the message on standard error, exit 1, no wait.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/AUTO", "/SILENT"}}) {
    RunResult r = Run(damaged, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Setup: Package was corrupted"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(SandboxExists("opt/ORVO"));
}

TEST_F(Windows, AnInteractiveRunWithoutADisplayExplainsItself) {
  RunResult r = Run(Installer(), {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Setup: Setup cannot show its window: no display can be reached."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/AUTO /SILENT"), std::string::npos) << r.err;
}

namespace {

// The windows titled exactly title, now.
std::vector<std::string> WindowsTitled(InstallerSandbox::RunResult r) {
  std::vector<std::string> ids;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

}  // namespace

class WizardWindow : public Windows {
protected:
  std::vector<std::string> Titled(const std::string& title) {
    return WindowsTitled(Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
  }
  // Waits until as many windows carry the title, up to a minute.
  bool WaitForCount(const std::string& title, size_t count) {
    for (int i = 0; i < 600; ++i) {
      if (Titled(title).size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(path);
  }
  // From the language dialog to the destination page, by keys: English,
  // Next, accept the licence (Alt+A), Next.
  std::string ToDestinationPage() {
    const std::string dialog = WaitForWindow("Select Language");
    if (dialog.empty()) return "";
    PressKey(dialog, "Return");
    const std::string wizard = WaitForWindow("ORVO Setup");
    if (wizard.empty()) return "";
    PressKey(wizard, "Return");
    Settle();
    PressKey(wizard, "alt+a");
    Settle();
    PressKey(wizard, "Return");
    Settle();
    return wizard;
  }
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
};

// The wizard's title bar offers what its system menu holds: moving and
// closing, no minimising or maximising. Destroying its window (not closing
// it) before the run ends the run as cancelled: exit code 2, nothing made.
TEST_F(WizardWindow, OffersOnlyItsSystemMenuAndADestroyedWindowEndsTheRun) {
  const std::string wm = StartWindowManager();
  auto run = Start(Installer(), {}, Desktop());
  const std::string dialog = WaitForWindow("Select Language");
  ASSERT_FALSE(dialog.empty());
  PressKey(dialog, "Return");
  const std::string wizard = WaitForWindow("ORVO Setup");
  ASSERT_FALSE(wizard.empty());
  // _MOTIF_WM_HINTS: flags, functions, decorations, ...
  const std::string hints = WindowProperty(wizard, "_MOTIF_WM_HINTS");
  unsigned flags = 0, functions = 0, decorations = 0;
  ASSERT_EQ(std::sscanf(hints.c_str() + hints.find('=') + 1, " %x, %x, %x", &flags, &functions, &decorations), 3) << hints;
  EXPECT_EQ(functions & 0x19u, 0u) << "all, minimise or maximise offered: " << hints;
  EXPECT_NE(functions & 0x20u, 0u) << "no close: " << hints;
  EXPECT_EQ(decorations & 0x61u, 0u) << "minimise or maximise buttons: " << hints;
  if (wm.empty()) {
    Screenshot("wizard-with-window-manager");
    const std::string allowed = WindowProperty(wizard, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(allowed.find("MAXIMIZE"), std::string::npos) << allowed;
  }
  EXPECT_EQ(Xdotool({"windowclose", wizard}).exitCode, 0);
  RunResult r = Finish(*run);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_FALSE(SandboxExists("opt/ORVO"));
}

// The question whether to stop, open when the run ends, goes: the finish
// page shows and Finish ends the completed run.
TEST_F(WizardWindow, TheQuestionWhetherToStopGoesWhenTheRunEnds) {
  // The integration program holds the run until the test lets it go.
  const std::string waiting = Work("rodurire-waiting"), go = Work("rodurire-go");
  WriteProductFile("Rodurire.exe", "#!/bin/sh\ntouch '" + waiting + "'\nwhile [ ! -e '" + go +
                                       "' ]; do sleep 0.1; done\nexit 0\n");
  fs::permissions(ProductDir() + "Rodurire.exe", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
  StartWindowManager();
  auto run = Start(Installer(), {}, Desktop());
  const std::string wizard = ToDestinationPage();
  ASSERT_FALSE(wizard.empty());
  for (int page = 0; page < 3; ++page) {  // destination, integration, summary: Next, Next, Install
    PressKey(wizard, "Return");
    Settle();
  }
  ASSERT_TRUE(WaitForFile(waiting)) << "the run did not reach the integration program";
  RequestClose(wizard);
  ASSERT_TRUE(WaitForCount("ORVO Setup", 2)) << "no question";
  Screenshot("question-while-running");
  WriteFile(go, "");
  EXPECT_TRUE(WaitForCount("ORVO Setup", 1)) << "the question outlived the run";
  Screenshot("question-gone-finish-page");
  ASSERT_TRUE(WaitForFile(Root("opt/ORVO/Uninstall.exe")));
  PressKey(wizard, "Return");  // Finish has the focus
  RunResult r = Finish(*run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(SandboxExists("opt/ORVO/ORVO.exe"));
}

// A relative destination is refused on the destination page (Next stays
// off), and Browse opens on the nearest folder that exists above a
// destination that does not exist yet: OK there installs into it.
TEST_F(WizardWindow, BrowseStartsAtTheNearestExistingFolderAndARelativeDestinationIsRefused) {
  fs::create_directories(Root("opt/Existing"));
  auto run = Start(Installer(), {}, Desktop());
  const std::string wizard = ToDestinationPage();
  ASSERT_FALSE(wizard.empty());
  ClickAt(wizard, 200, 67 + 70 + 10);  // the path edit
  EXPECT_EQ(Xdotool({"key", "ctrl+a"}).exitCode, 0);
  TypeInto(wizard, "relative/ORVO");
  PressKey(wizard, "Return");
  Settle();
  Screenshot("relative-destination");
  PressKey(wizard, "Return");  // still the same page: Next is off
  Settle();
  EXPECT_EQ(Xdotool({"key", "ctrl+a"}).exitCode, 0);
  TypeInto(wizard, Root("opt/Existing/Not/Yet"));
  PressKey(wizard, "alt+r");  // Browse
  const std::string browser = WaitForWindow("Choose a folder");
  ASSERT_FALSE(browser.empty()) << "no folder browser";
  Screenshot("browse-nearest-folder");
  PressKey(browser, "Return");  // OK on the folder it opened at
  Settle();
  for (int page = 0; page < 3; ++page) {  // destination, integration, summary
    PressKey(wizard, "Return");
    Settle();
  }
  ASSERT_TRUE(WaitForFile(Root("opt/Existing/ORVO/Uninstall.exe"))) << "not installed into the browsed folder";
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  Kill(*run);
}

// Silent runs never need Qt: the setup executable links none of it.
class SetupStub : public InstallerSandbox {};

TEST_F(SetupStub, LinksNoQtLibrary) {
  const std::string ldd = platform::FindProgram("ldd");
  if (ldd.empty()) GTEST_SKIP() << "ldd is not installed";
  RunResult r = Run(ldd, {BuildDir() + "setup-stub"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Qt"), std::string::npos) << r.out;
}

// The installer carries neither debug information nor a symbol table: both
// lie in setup-stub.debug, which the stub's debug link names.
TEST_F(SetupStub, CarriesNoDebugInformation) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds keep their debug information for their reports";
#endif
  const std::string readelf = platform::FindProgram("readelf");
  if (readelf.empty()) GTEST_SKIP() << "readelf is not installed";
  const std::string stub = BuildDir() + "setup-stub";
  RunResult r = Run(readelf, {"-S", "--wide", stub});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find(".debug_"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".symtab"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(".gnu_debuglink"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(stub + ".debug"));
  EXPECT_LT(std::filesystem::file_size(stub), 1500000u);
}
