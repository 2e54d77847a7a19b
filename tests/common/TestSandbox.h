// A private folder per test with SETUP_SYSROOT and TMPDIR pointing into it,
// so that nothing a test does reaches the real system's locations.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "TestFiles.h"

class TestSandbox : public ::testing::Test {
protected:
  // mkdtemp makes a unique folder. The environment values are saved before any change, DISPLAY
  // among them, so TearDown restores whatever a test sets. The root folder is not made here.
  void SetUp() override {
    char tmpl[] = "/tmp/orvo-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    for (const char* name : {"SETUP_SYSROOT", "TMPDIR", "SETUP_WINVER", "SETUP_OPENER", "DISPLAY"}) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("SETUP_SYSROOT", (dir_ + "root").c_str(), 1);
    setenv("TMPDIR", (dir_ + "tmp").c_str(), 1);
    unsetenv("SETUP_WINVER");
    unsetenv("SETUP_OPENER");
    mkdir((dir_ + "work").c_str(), 0755);
    mkdir((dir_ + "tmp").c_str(), 0755);
    // The working directory is saved here and restored first in TearDown, before the folder it may
    // point into is removed.
    cwd_ = std::filesystem::current_path();
  }

  void TearDown() override {
    std::filesystem::current_path(cwd_);
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // Errors go to ec, so a failing walk or removal never throws out of TearDown; symbolic links
    // are skipped because chmod would follow them, possibly outside the sandbox.
    std::error_code ec;
    // Read-only folders would stop the removal for an unprivileged user.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink()) chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    std::filesystem::remove_all(dir_, ec);
  }

  // A path inside the test's working folder.
  std::string Work(const std::string& rel = "") const { return dir_ + "work/" + rel; }
  std::string Root(const std::string& rel = "") const { return dir_ + "root/" + rel; }
  const std::string& Dir() const { return dir_; }

  static void WriteText(const std::string& path, const std::string& text) { WriteAll(path, text); }
  static std::string ReadText(const std::string& path) { return ReadAll(path); }
  // Uses lstat, so a dangling symbolic link still counts as existing.
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

private:
  std::string dir_;
  std::filesystem::path cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};
