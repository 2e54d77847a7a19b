#include "Setup.Core.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "FakeSetup.h"
#include "Platform.Spawn.h"
#include "Setup.Core.Spawn.h"
#include "TestSandbox.h"
#include "MainThreadQueue.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.SysUtils.h"

namespace {

constexpr TSetupFlags A = FlagBit(sfAuto), P = FlagBit(sfPortable), U = FlagBit(sfUpdate), S = FlagBit(sfSilent),
                      R = FlagBit(sfRun), N = FlagBit(sfNoBackup);

class SetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::MakeCurrentThreadMain();
    UseFakeProduct();
    FakeProduct().installed["/home/u/Update/"] = {true, false, 5300};
    FakeProduct().installed["/home/u/Portable/"] = {true, true, 5300};
    FakeProduct().installed["/opt/PortableHere/"] = {true, true, 5300};
    FakeProduct().installed["/home/u/Newer/"] = {false, false, 5500};
    FakeProduct().installed["/home/u/NewerPortable/"] = {false, true, 5500};
  }
};

TEST_F(SetupTest, ModeAndFlagsFromTheCommandLine) {
  struct Case {
    const char* params;
    bool uninstaller;
    TSetupMode mode;
    TSetupFlags flags;
    const char* dest;
  };
  const Case cases[] = {
      {"", false, smInstall, 0, "/opt/ORVO/"},  // Update asked for, but nothing to update
      {"/SILENT", false, smInstall, 0, "/opt/ORVO/"},  // SILENT without AUTO: no effect
      {"/AUTO", false, smInstall, A, "/opt/ORVO/"},
      {"/AUTO=", false, smInstall, A, "/opt/ORVO/"},
      {"/auto /silent", false, smInstall, A | S, "/opt/ORVO/"},
      {"/AUTO=/home/u/New /PORTABLE /SILENT", false, smInstall, A | P | S, "/home/u/New/"},
      {"/AUTO=/opt/X /PORTABLE", false, smInstall, A, "/opt/X/"},  // never portable in program files
      {"/AUTO=/home/u/Update /NOBACKUP /RUN", false, smInstall, A | U | N | R, "/home/u/Update/"},
      {"/AUTO=/home/u/Update /UPDATE /SILENT /PORTABLE", false, smInstall, A | U, "/home/u/Update/"},
      {"/AUTO=/home/u/Portable", false, smInstall, A | U | P, "/home/u/Portable/"},
      {"/AUTO=/opt/PortableHere", false, smInstall, A | U, "/opt/PortableHere/"},
      // A portable copy too new to update is installed over as a new installation.
      {"/AUTO=/home/u/NewerPortable", false, smInstall, A, "/home/u/NewerPortable/"},
      {"/AUTO=/home/u/NewerPortable /PORTABLE /NOBACKUP", false, smInstall, A | P | N, "/home/u/NewerPortable/"},
      {"/AUTO=\"/home/u/a b/../Update\"", false, smInstall, A | U, "/home/u/Update/"},
      {"/PATH=/x", false, smInstall, 0, "/opt/ORVO/"},  // PATH means nothing to an installer
      {"", true, smUninstall, 0, ""},
      {"/AUTO /SILENT /PORTABLE /RUN", true, smUninstall, A | S, ""},
      {"/SILENT", true, smUninstall, 0, ""},
  };
  for (const auto& c : cases) {
    TSetup setup(c.params, MakeFakeResources(c.uninstaller));
    EXPECT_EQ(setup.Mode(), c.mode) << c.params;
    EXPECT_EQ(int(setup.Flags()), int(c.flags)) << c.params;
    EXPECT_EQ(setup.DestPath(), c.dest) << c.params;
  }
  EXPECT_EQ(CurrentSetup, nullptr);
}

TEST_F(SetupTest, UpdateThatCannotApplyFailsWithTheInstalledVersion) {
  try {
    TSetup setup("/AUTO=/home/u/Newer /UPDATE", MakeFakeResources());
    FAIL() << "no error";
  } catch (const EInstallerUpdateError& e) {
    EXPECT_STREQ(e.what(), "Cannot install update on v5.50");
  }
  EXPECT_EQ(CurrentSetup, nullptr);
}

TEST_F(SetupTest, NoProductUnitIsMalformed) {
  ProductInfoClass = nullptr;
  EXPECT_THROW(
      {
        try {
          TSetup setup("", MakeFakeResources());
        } catch (const EInstallerGeneralError& e) {
          EXPECT_STREQ(e.what(), "Setup is malformed");
          throw;
        }
      },
      EInstallerGeneralError);
}

TEST_F(SetupTest, SetDestPathReloadsOnlyForANewText) {
  TSetup setup("/AUTO=/home/u/Update", MakeFakeResources());
  const int loads = FakeProduct().loads;
  setup.SetDestPath("/home/u/Update");  // same text as given: but stored with "/", so it differs
  EXPECT_EQ(FakeProduct().loads, loads + 1);
  setup.SetDestPath("/home/u/Update/");  // now equal to DestPath exactly
  EXPECT_EQ(FakeProduct().loads, loads + 1);
  setup.SetDestPath("/home/u/Other");
  EXPECT_FALSE(setup.HasFlag(sfUpdate));
  EXPECT_EQ(FakeProduct().loads, loads + 2);
}

TEST_F(SetupTest, FlagRules) {
  TSetup setup("/AUTO=/home/u/New", MakeFakeResources());
  setup.SetFlag(sfUpdate, true);  // nothing updatable there
  EXPECT_FALSE(setup.HasFlag(sfUpdate));
  setup.SetFlag(sfPortable, true);
  EXPECT_TRUE(setup.HasFlag(sfPortable));
  setup.SetDestPath("/opt/ORVO");
  setup.SetFlag(sfPortable, true);  // program files: removed again at once
  EXPECT_FALSE(setup.HasFlag(sfPortable));
  EXPECT_TRUE(setup.IsDestInProgramFiles());

  setup.SetFlag(sfAuto, true);  // unchanged: nothing happens
  for (TSetupFlag f : {sfAuto, sfSilent}) {
    try {
      setup.SetFlag(f, !setup.HasFlag(f));
      FAIL() << "no error for flag " << f;
    } catch (const EInstallerMysteryError& e) {
      EXPECT_STREQ(e.what(), "Invalid Arguments");
    }
  }
  EXPECT_FALSE(setup.HasFlag(8));
  EXPECT_FALSE(setup.HasFlag(-1));
}

TEST_F(SetupTest, ProgramFilesTestIsOnWholeFolderNames) {
  TSetup setup("/AUTO=/optional/ORVO", MakeFakeResources());
  EXPECT_FALSE(setup.IsDestInProgramFiles());
  setup.SetDestPath("/OPT/ORVO");
  EXPECT_TRUE(setup.IsDestInProgramFiles());  // without regard to case
}

// ---- notifications and the worker --------------------------------------

struct Recorder : IInstallerNotify {
  std::string name;
  std::vector<std::string>* log;
  Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void HandleNotify(int code, std::intptr_t data) override {
    EXPECT_TRUE(platform::IsMainThread());
    std::string entry = name + ":" + std::to_string(code) + ":";
    entry += code == inStatusText ? "[" + *reinterpret_cast<const std::string*>(data) + "]" : std::to_string(data);
    log->push_back(entry);
  }
};

TEST_F(SetupTest, SinksHearNotificationsLastRegisteredFirst) {
  TSetup setup("/AUTO=/home/u/New", MakeFakeResources());
  std::vector<std::string> log;
  Recorder a("A", &log), b("B", &log);
  setup.AddNotify(&a);
  setup.AddNotify(&b);
  setup.SendNotification(inStateChanged, 0);
  setup.SendNotificationText(inStatusText, "");
  setup.RemoveNotify(&b);
  setup.SendNotification(inProgressChanged, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"B:5:0", "A:5:0", "B:4:[]", "A:4:[]", "A:6:0"}));
}

// Action fixtures.
struct StepAction : TSetupAction {
  static inline std::atomic<int> runs{0};
  void Execute() override { ++runs; }
};
struct HalfwayThenFail : TSetupAction {
  void Execute() override {
    SetProgress(50);
    SetProgress(50);  // the same value again sends nothing
    ShowStatus("Working");
    throw EInstallerInstallError("broken");
  }
};
struct Gate {
  std::atomic<bool> entered{false}, release{false}, cancelled{false};
};
Gate& TheGate() {
  static Gate g;
  return g;
}
struct BlockingAction : TSetupAction {
  void Execute() override {
    TheGate().entered = true;
    while (!TheGate().release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Cancel() override {
    TheGate().cancelled = true;
    TheGate().release = true;  // watches for termination itself
  }
};

// A run of the given actions, started and stopped once one of them waits
// at the gate.
struct StoppedAtTheGate {
  std::vector<std::string> log;
  Recorder sink{"S", &log};
  std::unique_ptr<TSetup> setup;
  bool stopped = false;
  StoppedAtTheGate(std::vector<TSetupActionClass> actions, const std::string& parameters) {
    TheGate().entered = false;
    TheGate().release = false;
    TheGate().cancelled = false;
    FakeProduct().actions = std::move(actions);
    setup = std::make_unique<TSetup>(parameters, MakeFakeResources());
    setup->AddNotify(&sink);
    setup->Start(false);
    // The worker is blocked in its first progress report until the main
    // thread drains the queue; waiting on the main thread does exactly that.
    stopped = platform::WaitOnMainThread([] { return TheGate().entered.load(); }, std::chrono::seconds(20));
    setup->Stop();
  }
};

TEST_F(SetupTest, RunReportsEqualWeightProgressAndStopsAtTheFirstError) {
  StepAction::runs = 0;
  FakeProduct().actions = {ActionClassOf<StepAction>(), ActionClassOf<HalfwayThenFail>(),
                           ActionClassOf<StepAction>()};
  TSetup setup("/AUTO=/home/u/New", MakeFakeResources());
  std::vector<std::string> log;
  Recorder sink("S", &log);
  setup.AddNotify(&sink);
  setup.Start(true);
  setup.Start(true);  // a second start does nothing
  EXPECT_EQ(setup.State(), ssFinished);
  EXPECT_EQ(StepAction::runs, 1);
  const std::intptr_t fifty = (std::intptr_t(50) << 16) | 50;  // (100 + 50 + 0) div 3, current 50
  const std::vector<std::string> expected = {
      "S:2:0", "S:6:0",                                      // first action starts
      "S:2:" + std::to_string((33 << 16) | 100), "S:6:0",  // ... and ends
      "S:2:" + std::to_string(33 << 16), "S:6:0",          // second starts
      "S:2:" + std::to_string(fifty), "S:6:0",             // second at 50
      "S:4:[Working]", "S:1:0"};
  EXPECT_EQ(log, expected);
  // The error, then what the rollback of the run says.
  ASSERT_GE(setup.Errors().Count(), 1);
  EXPECT_EQ(setup.Errors().Strings(0), "broken");
  EXPECT_TRUE(setup.HasErrors());
}

struct FullDisk : TSetupAction {
  void Execute() override { throw EOSError(ENOSPC, "/opt/ORVO-Setup -> /opt/ORVO/Uninstall.exe"); }
};

// An operating-system error reads as a sentence that names the file it
// concerns, without its code; a context that is no path stays a sentence of
// its own after the system's reason.
TEST_F(SetupTest, SystemErrorsReadAsSentencesNamingTheirFile) {
  // Without a run's language the English wording.
  ASSERT_EQ(CurrentSetup, nullptr);
  const std::string file = "/opt/ORVO/a.dll";
  struct Row {
    int code;
    std::string context, expected;
  } rows[] = {
      {ENOSPC, "/opt/ORVO-Setup -> /opt/ORVO/Uninstall.exe",
       "There is not enough space on the disk to write \"/opt/ORVO/Uninstall.exe\"."},
      {EDQUOT, file, "There is not enough space on the disk to write \"" + file + "\"."},
      {EACCES, file, "Setup is not allowed to change \"" + file + "\"."},
      {EPERM, file, "Setup is not allowed to change \"" + file + "\"."},
      {EROFS, file, "\"" + file + "\" lies on a disk that can only be read."},
      {ENOENT, file, "\"" + file + "\" does not exist."},
      {ETXTBSY, file, "\"" + file + "\" is in use by another program."},
      {EIO, file, "Setup could not change \"" + file + "\": " + platform::ErrorMessage(EIO) + "."},
      {EIO, "", "The operation failed: " + platform::ErrorMessage(EIO) + "."},
      {EAGAIN, "The service cannot be started.",
       "The operation failed: " + platform::ErrorMessage(EAGAIN) + ". The service cannot be started."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.context + " " + std::to_string(r.code));
    EXPECT_EQ(SystemErrorText(EOSError(r.code, r.context)), r.expected);
  }
  // A run's error list carries the sentence of its language (the fake
  // resources' text names the key).
  TSetup setup("/AUTO=/home/u/New", MakeFakeResources());
  FakeProduct().actions = {ActionClassOf<FullDisk>()};
  setup.Start(true);
  ASSERT_EQ(setup.Errors().Count(), 1);
  EXPECT_EQ(setup.Errors().Strings(0), "Common.OS1");
}

TEST_F(SetupTest, EmptyActionListFinishesWithoutProgress) {
  TSetup setup("/AUTO=/home/u/New", MakeFakeResources());
  std::vector<std::string> log;
  Recorder sink("S", &log);
  setup.AddNotify(&sink);
  setup.Start(true);
  EXPECT_EQ(log, std::vector<std::string>{"S:1:0"});
  EXPECT_FALSE(setup.HasErrors());
}

TEST_F(SetupTest, StartWithoutDestinationFails) {
  TSetup setup("", MakeFakeResources(true));
  try {
    setup.Start(false);
    FAIL();
  } catch (const EInstallerInstallError& e) {
    EXPECT_STREQ(e.what(), "DestPath is empty");
  }
  EXPECT_EQ(setup.State(), ssIdle);
}

// Stop while the last action runs: the main thread cancels it, keeps
// delivering the worker's notifications while it waits, and the run ends as
// cancelled with the "E4" text.
TEST_F(SetupTest, StopCancelsTheCurrentActionAndDeliversTheLastNotification) {
  StoppedAtTheGate run({ActionClassOf<BlockingAction>()}, "/AUTO=/home/u/New");
  ASSERT_TRUE(run.stopped);
  TSetup& setup = *run.setup;
  const std::vector<std::string>& log = run.log;
  EXPECT_TRUE(TheGate().cancelled);
  EXPECT_EQ(setup.Thread(), nullptr);
  EXPECT_EQ(setup.State(), ssFinished);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "S:1:1");
  ASSERT_GE(setup.Errors().Count(), 1);
  EXPECT_EQ(setup.Errors().Strings(0), "Common.E4");
  setup.Stop();  // no thread: nothing
}

// Work begun ahead and the commit beside the last actions, against a Stop
// that comes at a blocking action: work begun ahead is always ended before
// the run ends; a Stop during actions that change nothing (after the
// commit) finds the run complete.
struct SettlingBlocker : BlockingAction {
  void Execute() override {
    if (OnFilesSettled) OnFilesSettled();
    BlockingAction::Execute();
  }
};
struct AheadAction : TSetupAction {
  static inline std::atomic<int> begun{0}, ended{0}, executed{0};
  void FilesSettled() override { ++begun; }
  void EndWorkAhead() override { ++ended; }
  void Execute() override { ++executed; }
};
struct QuietBlocker : BlockingAction {
  bool ChangesFiles() const override { return false; }
};

TEST_F(SetupTest, WorkAheadEndsWithTheRunAndACommittedRunIsNotCancelled) {
  struct Case {
    const char* what;
    std::vector<TSetupActionClass> actions;
    int begun, executed;
    const char* finished;  // the last notification
    bool cancelledText;    // "E4" among the errors
  } cases[] = {
      {"stopped while the files settle", {ActionClassOf<SettlingBlocker>(), ActionClassOf<AheadAction>()}, 1, 0,
       "S:1:1", true},
      {"stopped after the commit", {ActionClassOf<AheadAction>(), ActionClassOf<QuietBlocker>()}, 0, 1, "S:1:0",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AheadAction::begun = AheadAction::ended = AheadAction::executed = 0;
    StoppedAtTheGate run(c.actions, "/AUTO=/home/u/Ahead");
    ASSERT_TRUE(run.stopped);
    const std::vector<std::string>& log = run.log;
    TSetup& setup = *run.setup;
    EXPECT_EQ(AheadAction::begun, c.begun);
    EXPECT_GE(AheadAction::ended, 1);  // every action's work ahead is ended
    EXPECT_EQ(AheadAction::executed, c.executed);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.finished);
    EXPECT_EQ(setup.Errors().IndexOf("Common.E4") >= 0, c.cancelledText) << setup.Errors().Text();
  }
}

TEST_F(SetupTest, RunPostInstallLaunchesWhatTheOptionsSelect) {
  struct Case {
    const char* params;
    const char* actionOption;  // value of [Actions] "ORVO.exe", or null
    bool cancelled;
    std::vector<std::string> launched;
    bool uninstaller = false;
  };
  const Case cases[] = {
      {"/AUTO=/home/u/Update /RUN", nullptr, false, {"/dest/ORVO.exe", "/dest/Readme.txt"}},
      {"/AUTO=/home/u/Update", nullptr, false, {}},
      {"/AUTO=/home/u/New /RUN", nullptr, false, {}},  // not an update
      {"/AUTO=/home/u/New", "1", false, {"/dest/ORVO.exe"}},
      {"/AUTO=/home/u/Update /RUN", "0", false, {"/dest/Readme.txt"}},
      {"/AUTO=/home/u/Update /RUN", nullptr, true, {}},
      {"/AUTO", "1", false, {}, true},  // an uninstallation starts nothing
  };
  for (const auto& c : cases) {
    FakeProduct().actions = {};
    TSetup setup(c.params, MakeFakeResources(c.uninstaller, {"ORVO.exe", "Readme.txt"}));
    std::vector<std::string> launched;
    setup.Launcher = [&](const std::string& f) { launched.push_back(f); };
    if (c.actionOption) setup.Options().WriteString("Actions", "ORVO.exe", c.actionOption);
    if (c.cancelled) setup.Errors().Add("Common.E4");
    setup.RunPostInstall();
    EXPECT_EQ(launched, c.launched) << c.params;
  }
}

TEST_F(SetupTest, ConstructionOffTheMainThreadFails) {
  std::string error;
  std::thread t([&] {
    try {
      TSetup setup("", MakeFakeResources());
    } catch (const Exception& e) {
      error = e.Message();
    }
  });
  t.join();
  EXPECT_EQ(error, "Cannot create window in non-main thread");
}

}  // namespace

namespace {

// The programs of the end of a run never start as root in a user's session:
// under sudo or pkexec they run as the user who asked; in an elevated child
// they go to the parent's service.
class SpawnServiceTest : public TestSandbox {
protected:
  void TearDown() override {
    TSetupSpawnService::Reset();
    unsetenv("SUDO_UID");
    TestSandbox::TearDown();
  }
};

TEST_F(SpawnServiceTest, ProgramsStartAsTheInvokingUserOrThroughTheParent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Users write their answers into work/ (sticky); the opener lies where
  // only root can change it, since root may start it too.
  chmod(Dir().c_str(), 0755);
  chmod(Work().c_str(), 01777);
  // The desktop's opener, standing in: records who it runs as, and in which
  // groups.
  const std::string opener = Work("bin/opener");
  WriteText(opener, "#!/bin/sh\necho $(id -u) $(id -G) > \"$1.who\"\n");
  chmod(Work("bin").c_str(), 0755);
  chmod(opener.c_str(), 0755);
  setenv("SETUP_OPENER", opener.c_str(), 1);
  const auto who = [&](const std::string& doc) {
    for (int i = 0; i < 500 && !Exists(doc + ".who"); ++i) usleep(10000);
    usleep(20000);
    return ReadText(doc + ".who");
  };
  setenv("SUDO_UID", "65534", 1);
  TSetupSpawnService::Execute(Work("readme.txt"));
  EXPECT_EQ(who(Work("readme.txt")).substr(0, 6), "65534 ");
  // An invoking user without an account entry keeps no group of root's.
  setenv("SUDO_UID", "4242", 1);
  TSetupSpawnService::Execute(Work("nobody-known.txt"));
  const std::string unknown = who(Work("nobody-known.txt"));
  EXPECT_EQ(unknown.substr(0, 5), "4242 ") << unknown;
  EXPECT_EQ(unknown.find(" 0"), std::string::npos) << unknown;
  unsetenv("SUDO_UID");
  TSetupSpawnService::Execute(Work("plain.txt"));
  EXPECT_EQ(who(Work("plain.txt")), "0 0\n");  // no invoking user known: as this process
  // A token that names no service of a running Setup (hand-typed, or the
  // socket of a parent that is gone) means there is no parent.
  setenv("SUDO_UID", "65534", 1);
  for (const std::string& token : {std::string("0"), Work("bin/.spawn-1.~00000000")}) {
    TSetupSpawnService::Initialize(token);
    const std::string doc = Work("stale-" + std::to_string(token.size()) + ".txt");
    TSetupSpawnService::Execute(doc);
    EXPECT_EQ(who(doc).substr(0, 6), "65534 ") << token;
    TSetupSpawnService::Reset();
  }
  unsetenv("SUDO_UID");

  // In an elevated child the request goes to the parent's service.
  platform::SpawnServer parent;
  std::vector<std::string> asked;
  std::mutex lock;
  ASSERT_TRUE(parent.Start(Work(), [&](const std::string& path) {
    std::lock_guard guard(lock);
    asked.push_back(path);
  }));
  parent.AllowDescendantsOf(getpid());
  TSetupSpawnService::Initialize(parent.Token());
  EXPECT_THROW(TSetupSpawnService::Initialize(parent.Token()), Exception);
  TSetupSpawnService::Execute("/opt/ORVO/ORVO.exe");
  parent.Stop();
  EXPECT_EQ(asked, std::vector<std::string>{"/opt/ORVO/ORVO.exe"});
  unsetenv("SETUP_OPENER");
}

}  // namespace
