// The installer's windows, as a user meets them: the real installer started
// on a virtual X server and driven with real key presses (xdotool), and the
// runs that must get by without any window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
