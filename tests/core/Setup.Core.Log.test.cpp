#include "Setup.Core.Log.h"

#include <gtest/gtest.h>

#include "Platform.h"
#include "TestSandbox.h"

namespace {

class SetupLogTest : public TestSandbox {
protected:
  void TearDown() override {
    platform::CloseLog();
    TestSandbox::TearDown();
  }
};

TEST(SetupLogName, NumberedPerDay) {
  EXPECT_EQ(SetupLogFileName(2026, 3, 7, 1), "Setup Log 2026-03-07 #001.txt");
  EXPECT_EQ(SetupLogFileName(2026, 12, 31, 42), "Setup Log 2026-12-31 #042.txt");
}

// The copies Setup starts append to the open log; a refused one is not
// tried again by them; without "/LOG" nothing changes.
TEST_F(SetupLogTest, PassedOnToCopies) {
  const std::string params = "/AUTO=\"/opt/My Apps\" /LOG=" + Work("missing/x.log") + " /SILENT -log /LOGGER";
  EXPECT_FALSE(StartSetupLog("/opt/Setup", params));
  EXPECT_EQ(PassLogOn(params), "/AUTO=\"/opt/My Apps\" /SILENT /LOGGER");
  EXPECT_EQ(PassLogOn("/AUTO /SILENT"), "/AUTO /SILENT");

  ASSERT_TRUE(StartSetupLog("/opt/Setup", "/LOG=" + Work("run.log") + " /AUTO"));
  EXPECT_EQ(PassLogOn("/AUTO /SILENT"), "/LOG=\"" + Work("run.log") + "\" /AUTO /SILENT");
  platform::CloseLog();
  EXPECT_NE(ReadText(Work("run.log")).find("] Command line: /opt/Setup /LOG=" + Work("run.log") + " /AUTO\n"),
            std::string::npos);
}

}  // namespace
