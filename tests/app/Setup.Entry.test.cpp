#include "Setup.Entry.h"

#include <gtest/gtest.h>

#include "FakeSetup.h"
#include "MainThreadQueue.h"
#include "QEL.Utils.CommandLine.h"
#include "Setup.Core.Spawn.h"

namespace {

struct EntryRun {
  int exitCode;
  std::vector<std::string> errors;
};

struct EntryCase {
  const char* params;
  bool admin;
  bool uninstaller;
  int exitCode;
  const char* error;  // null: no error shown
  bool relaunch = false;  // the environment can relaunch (elevated, or the uninstaller's copy)
  bool fromTemp = false;  // the program runs from the temporary folder
};

EntryRun RunEntry(const EntryCase& c, std::vector<TSetupActionClass> actions = {}) {
  FakeProduct().actions = std::move(actions);
  EntryRun run{};
  TSetupEntryEnvironment env;
  env.IsUserAnAdmin = [&] { return c.admin; };
  env.OpenResources = [&] { return MakeFakeResources(c.uninstaller); };
  env.DirectoryExists = [](const std::string& p) { return p == "/opt/ORVO" || p == "/opt/ORVO/"; };
  env.ShowError = [&](const std::string& m) { run.errors.push_back(m); };
  // Relaunching stands in as "exit 40 + the number of parameter words";
  // starting the uninstaller's copy as "done".
  if (c.relaunch) env.RelaunchElevated = [](const std::string& p) { return 40 + int(SplitCommandLine(p).size()); };
  if (c.relaunch) env.LaunchUninstaller = [&](const std::string&) { run.errors.push_back("copy started"); };
  env.RunsFromTempFolder = [&] { return c.fromTemp; };
  run.exitCode = RunSetup(c.params, env);
  TSetupSpawnService::Reset();
  return run;
}

struct FailingAction : TSetupAction {
  void Execute() override { throw EInstallerInstallError("/opt/ORVO/ORVO.exe\r\nDisk full"); }
};

TEST(Entry, Decisions) {
  platform::MakeCurrentThreadMain();
  const char* noAdmin = "Administrator rights are required to process this operation.";
  const EntryCase cases[] = {
      {"/AUTO /SILENT", true, false, 0, nullptr},
      {"/AUTO /SILENT", false, false, 1, noAdmin},
      {"/AUTO /SILENT /SKIPUAC=12", false, false, 1, noAdmin},  // SKIPUAC does not grant rights
      {"/AUTO=/home/u/Newer /UPDATE /SILENT", true, false, 1, "Cannot install update on v5.50"},
      {"/AUTO /SILENT /PATH=/opt/ORVO", true, true, 0, nullptr},
      {"/AUTO /SILENT /PATH=/nowhere", true, true, 1, "Cannot start the Uninstaller"},
      // Without rights: relaunched elevated with the parameters; the child
      // (SKIPUAC) never relaunches again.
      {"/AUTO /SILENT", false, false, 42, nullptr, true},
      {"/AUTO /SILENT /SKIPUAC=/tmp/x.sock", false, false, 1, noAdmin, true},
      // An uninstaller without PATH starts its copy, unless it is that copy.
      {"/AUTO /SILENT", true, true, 0, "copy started", true},
      {"/AUTO /SILENT", true, true, 1, "Cannot start the Uninstaller", true, true},
  };
  for (const auto& c : cases) {
    UseFakeProduct();
    FakeProduct().installed["/home/u/Newer/"] = {false, false, 5500};
    auto run = RunEntry(c);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.params;
    if (c.error) {
      EXPECT_EQ(run.errors, std::vector<std::string>{c.error}) << c.params;
    } else {
      EXPECT_TRUE(run.errors.empty()) << c.params << ": " << (run.errors.empty() ? "" : run.errors[0]);
    }
    EXPECT_EQ(CurrentSetup, nullptr);
  }
}

TEST(Entry, MalformedBuildAndFailedSilentRun) {
  platform::MakeCurrentThreadMain();
  UseFakeProduct();
  ProductInfoClass = nullptr;
  auto malformed = RunEntry({"/AUTO /SILENT", true, false, 1, nullptr});
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_EQ(malformed.errors, std::vector<std::string>{"Setup is malformed"});

  UseFakeProduct();
  // The run had begun: 3, not a start-up failure.
  auto failed = RunEntry({"/AUTO /SILENT", true, false, 3, nullptr}, {ActionClassOf<FailingAction>()});
  EXPECT_EQ(failed.exitCode, 3);
  ASSERT_EQ(failed.errors.size(), 1u);
  const std::string first = "/opt/ORVO/ORVO.exe\r\nDisk full\r\n";
  EXPECT_EQ(failed.errors[0].substr(0, first.size()), first);
}

}  // namespace
