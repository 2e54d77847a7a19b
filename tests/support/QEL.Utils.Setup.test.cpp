#include "QEL.Utils.Setup.h"

#include <gtest/gtest.h>

#include "QEL.SysUtils.h"
#include "QEL.Utils.FileSystem.h"
#include "TestSandbox.h"

namespace {

class SetupFileTest : public TestSandbox {};

TEST_F(SetupFileTest, DeleteFileClearsReadOnly) {
  WriteText(Work("ro.dll"), "x");
  qeFileSetAttr(Work("ro.dll"), platform::attr::ReadOnly);
  SetupDeleteFile(Work("ro.dll"));
  EXPECT_FALSE(Exists(Work("ro.dll")));
  EXPECT_TRUE(platform::PendingDeletes().empty());
  SetupDeleteFile(Work("missing"));  // nothing happens
  std::filesystem::create_directories(Work("folder"));
  SetupDeleteFile(Work("folder"));
  EXPECT_TRUE(qeDirectoryExists(Work("folder")));
}

TEST_F(SetupFileTest, DeleteFileMovesAFileInUseAside) {
  std::string f = Work("in use.dll");
  WriteText(f, "busy");
  platform::File holder;
  ASSERT_TRUE(holder.Open(f, platform::Access::Read, platform::Share::Read, false));
  SetupDeleteFile(f);
  EXPECT_FALSE(Exists(f));  // the place is free at once
  auto pending = platform::PendingDeletes();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(qeExtractFilePath(pending[0]), qeGetTempPath());
  EXPECT_EQ(qeExtractFileName(pending[0]).substr(0, 3), "del");
  EXPECT_EQ(ReadText(pending[0]), "busy");
  holder.Close();
  EXPECT_EQ(platform::RunPendingOperations(), 1);
  EXPECT_FALSE(Exists(pending[0]));
}

TEST_F(SetupFileTest, CopyFileNamesBothPathsOnFailure) {
  WriteText(Work("a"), "A");
  SetupCopyFile(Work("a"), Work("b"));
  SetupCopyFile(Work("a"), Work("b"));  // overwrites
  EXPECT_EQ(ReadText(Work("b")), "A");
  try {
    SetupCopyFile(Work("none"), Work("b"));
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_EQ(e.Message(),
              "System Error.  Code: 2.\r\nNo such file or directory\r\n" + Work("none") + " -> " + Work("b"));
  }
}

TEST_F(SetupFileTest, ExecuteAndWaitAndDeleteOnReboot) {
  SetupExecuteAndWait("/bin/sh -c 'sleep 0.1; echo done > " + Work("ran") + "'");
  EXPECT_EQ(ReadText(Work("ran")), "done\n");
  SetupExecuteAndWait("\"" + Work("missing") + "\"");  // ignored
  SetupDeleteOnReboot(Work("ran"));
  EXPECT_EQ(platform::PendingDeletes(), std::vector<std::string>{Work("ran")});
}

}  // namespace
