// Integration tests through the real programs: a fixture product (a folder of
// setup files and a folder of product files) is packed into an installer with
// "setup-pack installer", and the installer runs as a child process in a fresh
// SETUP_SYSROOT sandbox. The test then sees its exit status, its output, the
// files it left and the settings store it wrote.
//
// Layout of one test's folder (removed afterwards):
//   setup/     the setup files packed into SETUP
//   product/   the product files packed into PRODUCT
//   work/      installers and other files the test makes
//   root/      the sandbox: SETUP_SYSROOT of every run (and of this process
//              while the test runs, so the store API reads the sandbox)
//   tmp/       TMPDIR of every run
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform.h"

class InstallerSandbox : public ::testing::Test {
public:
  struct RunResult {
    int exitCode = -1;      // exit status; 128 + signal when killed
    bool timedOut = false;  // killed after the time limit (the test has failed)
    std::string out, err;   // standard output and standard error
  };
  // Variables for one run: a value sets it, nullopt removes it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  InstallerSandbox();
  ~InstallerSandbox() override;

protected:
  void SetUp() override;
  void TearDown() override;

  // --- Locations -----------------------------------------------------------
  static std::string BuildDir();   // where setup-pack and setup-stub are
  static std::string SourceDir();  // the source tree (resources/)
  const std::string& Dir() const { return dir_; }  // the test's folder, complete
  std::string SetupDir() const { return dir_ + "setup/"; }
  std::string ProductDir() const { return dir_ + "product/"; }
  std::string Work(const std::string& rel = "") const { return dir_ + "work/" + rel; }
  // A path inside the sandbox ("" gives the sandbox root, complete).
  std::string Root(const std::string& rel = "") const { return dir_ + "root/" + rel; }
  // The sandbox's program-files folder, where installations are never portable.
  std::string ProgramFiles(const std::string& rel = "") const { return Root("opt/" + rel); }

  // --- The fixture product -------------------------------------------------
  // Copies resources/setup (resources/product) of the source tree.
  void UseDemoSetup();
  void UseDemoProduct();
  // Writes one file into the setup or product folder (folders created).
  void WriteSetupFile(const std::string& rel, const std::string& data) { WriteFile(SetupDir() + rel, data); }
  void WriteProductFile(const std::string& rel, const std::string& data) { WriteFile(ProductDir() + rel, data); }

  // Runs setup-pack with the arguments (the test fails when it does not end).
  RunResult RunSetupPack(const std::vector<std::string>& args);
  // Packs the setup and product folders behind setup-stub into Work(name);
  // returns the installer's path. A failure of setup-pack fails the test
  // (check with ASSERT_NO_FATAL_FAILURE) and returns "".
  std::string BuildInstaller(const std::string& name = "ORVO-Setup");
  // The same folders packed as they are, without setup-pack's checks: an
  // installer setup-pack refuses to make (a <File> whose entry is missing),
  // for the tests of what the installer does with one. Carries the window
  // module when the build made one. A failure fails the test and returns "".
  std::string BuildUncheckedInstaller(const std::string& name);

  // --- Running -------------------------------------------------------------
  // Runs the program with the arguments from an argument vector (never a
  // shell), in the sandbox: SETUP_SYSROOT = Root(), TMPDIR = <dir>/tmp, an
  // English locale, no display, no elevation helper's variables, no dry run;
  // then env is applied on top. Standard input is /dev/null and the program
  // gets a session of its own, so nothing can wait for a terminal. A run that
  // outlives the time limit is killed and fails the test.
  RunResult Run(const std::string& program, const std::vector<std::string>& args, const Environment& env = {},
                std::chrono::seconds limit = std::chrono::seconds(120));
  // The same in the background: Start begins the run as Run does, Finish
  // waits for its end (with the same time limit), Kill ends it and every
  // process it started at once.
  struct Background {
    platform::Process process;
    std::string program;
    RunResult result;
  };
  std::unique_ptr<Background> Start(const std::string& program, const std::vector<std::string>& args,
                                    const Environment& env = {});
  RunResult Finish(Background& run, std::chrono::seconds limit = std::chrono::seconds(120));
  void Kill(Background& run);
  // The same as the account "nobody" (only possible when running as root;
  // returns nullopt otherwise).
  std::optional<RunResult> RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                                           const Environment& env = {});

  // --- What a run left -----------------------------------------------------
  // Every entry below Root(under), relative to Root(under), sorted; folders
  // end with "/", symbolic links with " -> target".
  std::vector<std::string> FileTree(const std::string& under = "") const;
  // Only the files (no folders) of FileTree.
  std::vector<std::string> Files(const std::string& under = "") const;
  // The content of Root(rel); nullopt when it cannot be read.
  std::optional<std::string> SandboxFile(const std::string& rel) const;
  bool SandboxExists(const std::string& rel) const;

  // The settings store of the sandbox (<root>/var/lib/setup/registry/).
  std::optional<platform::RegValue> Setting(const std::string& keyPath, const std::string& name,
                                            platform::RegRoot root = platform::RegRoot::LocalMachine,
                                            platform::RegView view = platform::RegView::Default) const;
  bool SettingKeyExists(const std::string& keyPath, platform::RegRoot root = platform::RegRoot::LocalMachine,
                        platform::RegView view = platform::RegView::Default) const;
  // Every value of a key by name (empty when the key is missing).
  std::map<std::string, platform::RegValue> SettingValues(
      const std::string& keyPath, platform::RegRoot root = platform::RegRoot::LocalMachine,
      platform::RegView view = platform::RegView::Default) const;

  // --- A virtual desktop ------------------------------------------------------
  // Starts a virtual X server (Xvfb) of that size for the windows of this
  // test, stopped at TearDown. Empty when it runs, else why it cannot (Xvfb or
  // xdotool missing, the server did not come up): the caller skips.
  std::string StartDesktop(const std::string& screen = "1024x768x24");
  // DISPLAY of the desktop, for Run and Start.
  Environment Desktop() const;
  // xdotool on the desktop.
  RunResult Xdotool(const std::vector<std::string>& args);
  // The visible window whose title is exactly title, waiting up to limit;
  // "" when none appears.
  std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(20));
  // Gives each key symbol (xdotool's names, "Cyrillic_de") a key of its own
  // on the desktop's keyboard for the rest of the test. Without it xdotool
  // borrows a spare key for each press and takes it back at once, and a
  // program slow to read its events then sees a key with no symbol. Empty
  // when done, else why not (xmodmap missing, no spare keys).
  std::string BindKeys(const std::vector<std::string>& keysyms);
  // A real key press into the window, which takes the focus first.
  void PressKey(const std::string& window, const std::string& key);
  // A real click at x, y of the window's client area (logical pixels).
  void ClickAt(const std::string& window, int x, int y);
  // Types text into the window as key presses.
  void TypeInto(const std::string& window, const std::string& text);
  // A picture of the desktop in <build>/screenshots/xvfb/<name>.png.
  void Screenshot(const std::string& name);
  // The PNG bytes of a rectangle of the window's client area (logical
  // pixels), also saved as <build>/screenshots/xvfb/<name>.png: two pictures
  // are the same exactly when their bytes are.
  std::string GrabArea(const std::string& window, int x, int y, int width, int height, const std::string& name);
  // Starts a window manager (openbox) on the desktop, stopped at TearDown;
  // empty when it runs, else why not (the caller skips or goes on without).
  std::string StartWindowManager();
  // Asks the window to close as a window manager's close box does
  // (WM_DELETE_WINDOW).
  void RequestClose(const std::string& window);
  // A property of the window as xprop prints it ("" when xprop is missing).
  std::string WindowProperty(const std::string& window, const std::string& property);

  // --- Files -----------------------------------------------------------------
  static void WriteFile(const std::string& path, const std::string& data);
  static std::string ReadFile(const std::string& path);

private:
  std::string dir_;
  std::unique_ptr<class XvfbServer> desktop_;
  std::unique_ptr<Background> windowManager_;
  std::string xdotool_;
  std::optional<std::string> savedSysroot_;
};

// The demo product's installer, for tests that run it as root; skipped with a
// reason otherwise. The installer is built on first use: a test may change
// the setup or product folders before that.
class DemoInstallerSandbox : public InstallerSandbox {
protected:
  void SetUp() override {
    InstallerSandbox::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the installer needs administrator rights: run the tests as root";
    ASSERT_NO_FATAL_FAILURE(UseDemoSetup());
    ASSERT_NO_FATAL_FAILURE(UseDemoProduct());
  }

  // The installer of the setup and product folders as they are now; built
  // once, again after ForgetInstaller.
  const std::string& Installer() {
    if (installer_.empty()) installer_ = BuildInstaller();
    return installer_;
  }
  void ForgetInstaller() { installer_.clear(); }

private:
  std::string installer_;
};

// The demo installer with a virtual desktop for its windows; the test is
// skipped when no desktop can be started.
class DemoDesktopSandbox : public DemoInstallerSandbox {
protected:
  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = StartDesktop();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};
