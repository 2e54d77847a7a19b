// Runs the build tool as a child process and collects what it says.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform.h"

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Runs tool with args, standard output and error captured; a tool that does
// not end within a minute fails the test.
inline ToolRun RunTool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool);
  ToolRun r;
  platform::Process p;
  platform::SpawnOptions options;
  options.captureOutput = true;
  EXPECT_TRUE(p.Start(args, options));
  const int waited = p.Wait(
      std::chrono::seconds(60), [&](const char* b, size_t n) { r.out.append(b, n); },
      [&](const char* b, size_t n) { r.err.append(b, n); });
  EXPECT_EQ(waited, 0) << "setup-pack did not end";
  r.code = p.ExitCode();
  return r;
}
