// The sandbox fixture itself: what a child sees, and that a hang ends.
#include <gtest/gtest-spi.h>

#include <stdlib.h>

#include "InstallerSandbox.h"

namespace {

class InstallerSandboxRuns : public InstallerSandbox {};

}  // namespace

TEST_F(InstallerSandboxRuns, ChildSeesTheSandboxAndNothingElse) {
  ::setenv("SETUP_DRY_RUN", "1", 1);
  ::setenv("ORVO_PLAYER_LOG", "/tmp/somewhere", 1);
  // Variables set in this process (dry run, player log) must not reach the child and print
  // "unset"; env's TMPDIR replaces the sandbox one; cat ends at once on /dev/null, and "test -t 0"
  // fails, so "no-terminal" is printed.
  RunResult r = Run("/bin/sh",
                    {"-c",
                     "echo out; echo err >&2; "
                     "echo \"$SETUP_SYSROOT|$TMPDIR|${SETUP_DRY_RUN-unset}|${ORVO_PLAYER_LOG-unset}|$EXTRA\"; "
                     "cat; test -t 0 || echo no-terminal; exit 3"},
                    {{"EXTRA", "x y"}, {"TMPDIR", Dir() + "other"}});
  ::unsetenv("SETUP_DRY_RUN");
  ::unsetenv("ORVO_PLAYER_LOG");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "out\n" + Root() + "|" + Dir() + "other|unset|unset|x y\nno-terminal\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST_F(InstallerSandboxRuns, AHangIsKilledAndFailsTheTest) {
  RunResult r;
  // EXPECT_NONFATAL_FAILURE catches the failure Run reports on a timeout, so this test passes only
  // if that message appears.
  EXPECT_NONFATAL_FAILURE(r = Run("/bin/sleep", {"60"}, {}, std::chrono::seconds(1)), "did not end within 1 s");
  EXPECT_TRUE(r.timedOut);
  // The killed sleep is reported as 128 + SIGKILL (9).
  EXPECT_EQ(r.exitCode, 128 + 9);
}

TEST_F(InstallerSandboxRuns, TreeFilesAndStoreOfTheSandbox) {
  WriteFile(Root("opt/ORVO/Skins/a.ini"), "a");
  WriteFile(Root("opt/ORVO/ORVO.exe"), "exe");
  // RegCreate goes through this process's store API, whose SETUP_SYSROOT is the sandbox during the
  // test, so the key lands under Root().
  auto key = platform::RegCreate(platform::RegRoot::LocalMachine, platform::RegView::Default, "Software/ORVO");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Write("Version", {platform::RegType::DWord, "", 5402}));
  EXPECT_EQ(FileTree("opt"), (std::vector<std::string>{"ORVO/", "ORVO/ORVO.exe", "ORVO/Skins/", "ORVO/Skins/a.ini"}));
  EXPECT_EQ(Files("opt/ORVO"), (std::vector<std::string>{"ORVO.exe", "Skins/a.ini"}));
  EXPECT_EQ(SandboxFile("opt/ORVO/ORVO.exe"), "exe");
  EXPECT_EQ(SandboxFile("opt/ORVO/missing"), std::nullopt);
  // The store lives inside the sandbox.
  EXPECT_TRUE(SandboxExists("var/lib/setup/registry"));
  // The lookups below use backslashes, slashes and lower case, and each expects to find the same
  // key.
  ASSERT_TRUE(Setting("Software\\ORVO", "Version"));
  EXPECT_EQ(Setting("Software\\ORVO", "Version")->dword, 5402u);
  EXPECT_FALSE(Setting("Software\\ORVO", "Missing"));
  EXPECT_TRUE(SettingKeyExists("software/orvo"));
  EXPECT_EQ(SettingValues("Software/ORVO").size(), 1u);
}
