/*
 * Tests platform helpers inside a TestSandbox fixture, using Work paths for scratch files. It
 * covers Windows version checks driven by the SETUP_WINVER variable, command-line splitting and
 * process execution with captured output and exit code. It also covers waiting on a process while
 * main-thread calls are served, dynamic library loading, GUID strings, and window lookups with no
 * display.
 */
#include "QEL.Utils.Common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MainThreadQueue.h"
#include "QEL.Utils.FileSystem.h"
#include "TestSandbox.h"

namespace {

class CommonTest : public TestSandbox {};

TEST_F(CommonTest, VersionComparison) {
  struct Case {
    const char* system;
    int major, minor, build;
    bool later;
  } cases[] = {
      {nullptr, 10, 0, -1, true}, {nullptr, 6, 2, -1, true},   {nullptr, 10, 1, -1, false},
      {"6.1", 6, 2, -1, false},   {"6.1", 6, 0, -1, true},     {"6.1", 6, 1, -1, true},
      {"6.1.7601", 6, 1, 7601, true}, {"6.1.7601", 6, 1, 7602, false}, {"6.1", 5, 9, 99999, true},
  };
  // SETUP_WINVER supplies the reported version. When it is unset, the result behaves as at least
  // 10.0 but below 10.1. A build of -1 ignores the build, and a lower major wins whatever follows,
  // as 5.9.99999 shows.
  for (const auto& c : cases) {
    if (c.system) setenv("SETUP_WINVER", c.system, 1);
    else unsetenv("SETUP_WINVER");
    EXPECT_EQ(qeIsWinVersionOrLater(c.major, c.minor, c.build), c.later)
        << (c.system ? c.system : "default") << " vs " << c.major << "." << c.minor << "." << c.build;
  }
  EXPECT_FALSE(qeIsWine());
}

// Single and double quotes group words, and a tab does not split. Quotes inside a word stay, while
// a lone quote becomes its own argument. A backslash before a closing quote is kept, and CR or LF
// separate arguments.
TEST_F(CommonTest, SplitCommandLine) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"\"/opt/My Player/Rodurire.exe\" /REG=L1 /REG=D1", {"/opt/My Player/Rodurire.exe", "/REG=L1", "/REG=D1"}},
      {"a\tb c", {"a\tb", "c"}},
      {"'single quoted' x", {"single quoted", "x"}},
      {"say\"hi\" there", {"say\"hi\"", "there"}},
      {"lone \" quote", {"lone", "\"", "quote"}},
      {"\"\" empty", {"", "empty"}},
      {"back\\slash \"C:\\dir\\\"", {"back\\slash", "C:\\dir\\"}},
      {"a\r\nb", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qeSplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(CommonTest, ExecuteCapturesOutputAndExitCode) {
  // The script name holds a space, a semicolon and $(x), so quoting must keep shell metacharacters
  // literal. $# must be 1, meaning "; rm -rf x" arrives inside one argument and runs nothing.
  std::string script = Work("my tool;$(x).sh");
  WriteText(script, "#!/bin/sh\necho \"args:$#:$1\"\necho oops >&2\nexit 3\n");
  chmod(script.c_str(), 0755);
  std::string out, err;
  int code = -1;
  EXPECT_TRUE(TQELProcess::Execute("\"" + script + "\" \"one arg; rm -rf x\"", pfWait, &code, &out, &err));
  EXPECT_EQ(out, "args:1:one arg; rm -rf x\n");
  EXPECT_EQ(err, "oops\n");
  EXPECT_EQ(code, 3);
  // A missing executable and an empty command both return false.
  EXPECT_FALSE(TQELProcess::Execute("\"" + Work("missing") + "\"", pfWait, &code));
  EXPECT_FALSE(TQELProcess::Execute("", pfWait));
  // Without waiting the call returns at once.
  EXPECT_TRUE(TQELProcess::Execute("/bin/sh -c 'sleep 0.2; touch " + Work("late") + "'", 0));
  EXPECT_FALSE(Exists(Work("late")));
}

TEST_F(CommonTest, WaitForObjectRunsMainThreadCalls) {
  // A 10 ms wait returns 1 while the child still runs, and kInfinite returns 0 once it has exited.
  // The worker's three main-thread calls are served during these waits, which is why calls reaches
  // 3. A never-started Process returns 3.
  platform::MakeCurrentThreadMain();
  platform::Process p;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "sleep 0.3"}));
  std::atomic<int> calls{0};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) platform::RunOnMainThread([&] { ++calls; });
  });
  EXPECT_EQ(qeWaitForObject(p, 10), 1);
  EXPECT_EQ(qeWaitForObject(p, kInfinite), 0);
  worker.join();
  EXPECT_EQ(calls, 3);
  platform::Process never;
  EXPECT_EQ(qeWaitForObject(never, 10), 3);
}

// An absent symbol yields null. A missing file or one that is not a library also fails with null,
// and no load attempt changes the current directory. GUID strings have 38 characters and two calls
// differ.
TEST_F(CommonTest, LibrariesAndGuids) {
  std::string before = qeGetCurrentDir();
  void* m = qeLoadLibrary("libm.so.6");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(qeGetProcAddress(m, "cos"), nullptr);
  EXPECT_EQ(qeGetProcAddress(m, "DllUnregisterServer"), nullptr);
  qeFreeLibrary(m);
  EXPECT_EQ(qeLoadLibrary(Work("missing.so")), nullptr);
  WriteText(Work("notalib.so"), "garbage");
  EXPECT_EQ(qeLoadLibrary(Work("notalib.so")), nullptr);
  EXPECT_EQ(qeGetCurrentDir(), before);
  std::string g = qeCreateGUIDString();
  EXPECT_EQ(g.size(), 38u);
  EXPECT_NE(g, qeCreateGUIDString());
}

TEST_F(CommonTest, WindowsWithoutADisplay) {
  // With DISPLAY removed, window lookups find nothing and return 0 or false instead of failing.
  unsetenv("DISPLAY");
  EXPECT_EQ(qeFindWindow("TORVOMainForm"), 0u);
  std::string path;
  EXPECT_FALSE(qeGetWindowProcessFileName(0, path));
  EXPECT_FALSE(qeCloseWindow(0));
}

}  // namespace
