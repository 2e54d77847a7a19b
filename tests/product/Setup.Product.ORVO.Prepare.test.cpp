#include "Setup.Product.ORVO.Actions.Prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "RealSetup.h"
#include "Setup.Core.Summary.h"
#include "TestFiles.h"

namespace {

using PrepareTest = RealSetupTest;

// The preparation's percent through the worker's notifications: files
// archived and update tasks run, over their number, rounded. The backup is
// made ahead, while the product's windows are closed: the preparation
// starts from the files it has archived.
TEST_F(PrepareTest, ProgressCountsArchivedFilesThenUpdateTasks) {
  struct Case {
    const char* what;
    std::string dest;
    std::string flags;
    int files;
    std::vector<int> progress;
  } cases[] = {
      {"portable: four files, no task", Work("P/"), " /PORTABLE", 4, {0, 100}},
      {"normal: three files, three removal tasks", Root("opt/N/"), "", 3, {0, 50, 67, 83, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.files; ++i) WriteAll(c.dest + "old" + std::to_string(i), "old");
    TSetup& setup = MakeSetup("<File name=\"$DEST/ORVO.exe\"/>", {{"ORVO.exe", "#!/bin/sh\n"}},
                              "/AUTO=" + c.dest + " /SILENT" + c.flags);
    RecordingSink sink;
    setup.AddNotify(&sink);
    setup.Start(true);
    setup.RemoveNotify(&sink);
    EXPECT_EQ(setup.Errors().Text(), "");
    // The preparation's own run of values among the whole list's.
    EXPECT_NE(std::search(sink.current.begin(), sink.current.end(), c.progress.begin(), c.progress.end()),
              sink.current.end())
        << ::testing::PrintToString(sink.current);
    EXPECT_EQ(ReadAll(c.dest + "ORVO.exe"), "#!/bin/sh\n");
    EXPECT_FALSE(Exists(c.dest + "old0"));
  }
}

// The backup begins while the product's windows are being closed. A run
// stopped then ends that work: the archive being written goes, nothing of
// the installation is touched, and the run ends as cancelled.
TEST_F(PrepareTest, AStopWhileTheBackupIsMadeAheadLeavesTheInstallationAsItWas) {
  const std::string dest = Root("opt/S/");
  std::string text;
  while (text.size() < (48u << 20)) text += "line " + std::to_string(text.size() % 7919) + " of the old program\n";
  WriteAll(dest + "old.txt", text);
  WriteAll(dest + "ORVO.ini", "[System]\nVersion=5300\nUserMode=0\n");
  TSetup& setup = MakeSetup("<File name=\"$DEST/ORVO.exe\"/>", {{"ORVO.exe", "#!/bin/sh\n"}},
                            "/AUTO=" + dest + " /SILENT");
  auto writing = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dest + "!Backup", ec))
      if (e.path().filename().string().rfind(".setup-backup.~", 0) == 0) return true;
    return false;
  };
  setup.Start(false);
  // The archive is written for a few tenths of a second: looked for often,
  // the main thread's queue drained meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool found = false;
  while (!(found = writing()) && std::chrono::steady_clock::now() < deadline) {
    platform::DrainMainThreadQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(found);
  setup.Stop();
  EXPECT_NE(setup.Errors().IndexOf("Cancelled"), -1) << setup.Errors().Text();
  EXPECT_TRUE(ReadAll(dest + "old.txt") == text);
  EXPECT_FALSE(Exists(dest + "ORVO.exe"));
  EXPECT_FALSE(Exists(dest + "!Backup"));
}

// Destination, kind of run, backup, and the warning that an installation in
// the destination is replaced (not that a second copy is made).
TEST_F(PrepareTest, SummaryNamesTheDestinationTheKindTheBackupAndTheCopyItReplaces) {
  struct Case {
    std::string dest, flags;
    bool installed;  // an earlier installation at the destination
    std::string summary;
  } cases[] = {
      {Work("A/"), " /PORTABLE", false, "Destination:\r\n * " + Work("A/") + "\r\n\r\nKind:\r\n * Portable\r\n * Backup\r\n"},
      {Work("B/"), " /PORTABLE /NOBACKUP", true,
       "Destination:\r\n * " + Work("B/") + "\r\n\r\nKind:\r\n * Portable\r\n\r\nKind:\r\n * Replaced\r\n"},
      {Root("opt/C/"), "", false, "Destination:\r\n * " + Root("opt/C/") + "\r\n\r\nKind:\r\n * Normal\r\n * Backup\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest + c.flags);
    if (c.installed) WriteAll(c.dest + "ORVO.ini", "[System]\nVersion=3000\nUserMode=0\n");
    TSetup& setup = MakeSetup("", {}, "/AUTO=" + c.dest + " /SILENT" + c.flags);
    (void)setup;
    TSetupActionPrepare action;
    TSetupSummaryBuilder builder;
    action.AddSummary(builder);
    EXPECT_EQ(builder.ToString(), c.summary);
  }
}

}  // namespace
