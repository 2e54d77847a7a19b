/*
 * Checks the process log. OpenLog starts appending to a file, LogLine adds lines from any thread
 * until CloseLog, and LogEnabled tells whether a log is open. Each line carries a 24-character
 * time field, then the pid in brackets, then the text.
 */
#include "Platform.Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform.h"
#include "TestSandbox.h"

namespace {

class PlatformLog : public TestSandbox {
protected:
  // Closing here means a test that fails midway leaves no log open for the next one.
  void TearDown() override {
    platform::CloseLog();
    TestSandbox::TearDown();
  }
};

// Lines of several threads each arrive whole, with a time and the pid; the
// file is appended to and made 0600; a text's further lines are indented.
TEST_F(PlatformLog, WholeLinesFromManyThreadsAppended) {
  const std::string path = Work("run.log");
  WriteText(path, "earlier\n");
  ASSERT_TRUE(platform::OpenLog(path, false, nullptr));
  EXPECT_TRUE(platform::LogEnabled());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread's text ends in 300 copies of its own letter, so a line whose last 300
      // characters are not all alike shows two writes interleaved.
      for (int i = 0; i < 200; ++i) platform::LogLine("thread " + std::to_string(t) + " " + std::string(300, 'a' + t));
    });
  for (auto& th : threads) th.join();
  // One call with a line break gives two file lines, and the second is indented by the width of
  // the prefix.
  platform::LogLine("first\r\nsecond");
  platform::CloseLog();
  EXPECT_FALSE(platform::LogEnabled());
  // Written after CloseLog, so it must not appear: the count of 800 (4 threads × 200) and exactly
  // two leftover lines prove it.
  platform::LogLine("after the end");

  std::istringstream in(ReadText(path));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "earlier");
  const std::string pid = "[" + std::to_string(::getpid()) + "] ";
  int count = 0;
  std::vector<std::string> rest;
  while (std::getline(in, line)) {
    if (line.find(" thread ") == std::string::npos) {
      rest.push_back(line);
      continue;
    }
    ++count;
    ASSERT_EQ(line.find(pid), 24u) << line;
    const char c = line.back();
    EXPECT_EQ(line.substr(line.size() - 300), std::string(300, c)) << "interleaved: " << line;
  }
  EXPECT_EQ(count, 800);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].substr(24 + pid.size()), "first");
  EXPECT_EQ(rest[1], std::string(24 + pid.size(), ' ') + "second");

  struct stat st {};
  ASSERT_TRUE(platform::OpenLog(Work("new.log"), false, nullptr));
  platform::CloseLog();
  ASSERT_EQ(::stat(Work("new.log").c_str(), &st), 0);
  // 07777 keeps only the permission bits and drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Links (at the file or on the way), folders, FIFOs and taken names are refused.
TEST_F(PlatformLog, RefusesWhatIsNoPlainFileReachedWithoutLinks) {
  std::filesystem::create_directories(Work("real"));
  std::filesystem::create_symlink(Work("real/target.log"), Work("file.log"));
  std::filesystem::create_directory_symlink(Work("real"), Work("folder"));
  ASSERT_EQ(::mkfifo(Work("fifo").c_str(), 0600), 0);
  WriteText(Work("taken.log"), "");
  struct Case {
    std::string path;
    bool createNew;
    int error;
  } cases[] = {
      {Work("file.log"), false, ELOOP},
      {Work("file.log"), true, EEXIST},
      {Work("folder/x.log"), false, ELOOP},
      {Work("fifo"), false, platform::kErrNotRegularFile},
      {Work("real"), false, EISDIR},
      {Work("taken.log"), true, EEXIST},
      {Work("missing/x.log"), false, ENOENT},
  };
  for (const Case& c : cases) {
    // Reset first, so a value left by an earlier case cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(platform::OpenLog(c.path, c.createNew, nullptr)) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_FALSE(platform::LogEnabled());
  }
  // Neither link target was created, so no open went through a link.
  EXPECT_FALSE(Exists(Work("real/target.log")));
  EXPECT_FALSE(Exists(Work("real/x.log")));
}

}  // namespace
