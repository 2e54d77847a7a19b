/*
 * Checks TSetupUsers::Populate against a sandboxed passwd file and home folders, and
 * TFileSearchHelper::Search's depth-first file listing with one excluded subtree. The fixture
 * points HOME at /home/me for each test and restores the saved value afterwards.
 */
#include "Setup.Core.Users.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Platform.h"
#include "TestFiles.h"
#include "TestSandbox.h"

namespace {

class UsersTest : public TestSandbox {
protected:
  void SetUp() override {
    TestSandbox::SetUp();
    const char* home = std::getenv("HOME");
    // An unset HOME is restored as an empty value, not removed.
    savedHome_ = home ? home : "";
    setenv("HOME", "/home/me", 1);
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    TestSandbox::TearDown();
  }

private:
  std::string savedHome_;
};

// The invoking user first and once; accounts without a home folder and
// system accounts are passed over.
TEST_F(UsersTest, EveryAccountWithAHomeOnceTheInvokingUserFirst) {
  // The invoking user's name and uid are written into the passwd text so that Populate can
  // recognise that account.
  const platform::Account me = platform::InvokingUser();
  std::filesystem::create_directories(Root("home/ann"));
  std::filesystem::create_directories(Root("home/me"));
  // svc's home exists, but its uid marks it a system account. gone has no home folder, and annex
  // shares ann's folder, so it is not reported again.
  WriteAll(Root("etc/passwd"), "svc:x:500:500::/home/ann:/bin/sh\n"
                               "ann:x:1000:1000::/home/ann:/bin/sh\n"
                               "gone:x:1001:1001::/home/gone:/bin/sh\n" +
                                   me.name + ":x:" + std::to_string(me.uid) + ":0::/home/me:/bin/sh\n"
                               "annex:x:1002:1002::/home/ann:/bin/sh\n");
  std::vector<std::pair<std::string, std::string>> reports;
  TSetupUsers::Populate([&](const std::string& name, const std::string& appData) { reports.emplace_back(name, appData); });
  const std::vector<std::pair<std::string, std::string>> expected = {
      {me.name, me.home + ".config/"}, {"ann", Root("home/ann/.config/")}};
  EXPECT_EQ(reports, expected);
}

TEST_F(UsersTest, SearchListsFilesDepthFirstAndLeavesTheExcludedTreeOut) {
  const std::string d = Work("D/");
  // Each file's contents are its own name.
  for (const char* f : {"a.txt", "Sub/b.txt", "Sub/Deep/c.txt", "!Backup/old.zip", "!backup2/x.txt"}) WriteAll(d + f, f);
  std::filesystem::create_directories(d + "Empty/Emptier");
  struct Case {
    std::string folder, excluded;
    std::vector<std::string> found;
  } cases[] = {
      {d, d + "!Backup/", {d + "a.txt", d + "!backup2/x.txt", d + "Sub/b.txt", d + "Sub/Deep/c.txt"}},
      // Without regard to case.
      {d, d + "!BACKUP/", {d + "a.txt", d + "!backup2/x.txt", d + "Sub/b.txt", d + "Sub/Deep/c.txt"}},
      {d + "!Backup/", d + "!Backup/", {}},
      {d + "Empty/", "", {}},
      {d + "Sub/", "", {d + "Sub/b.txt", d + "Sub/Deep/c.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    // Search appends each found path to the vector it is given.
    TFileSearchHelper::Search(c.folder, c.excluded, found);
    EXPECT_EQ(found, c.found) << c.folder << " without " << c.excluded;
  }
}

}  // namespace
