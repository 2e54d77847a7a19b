// Root and the other accounts of the machine, through the real installer and
// uninstaller: root installs nothing it will run where another account could
// replace it, starts nothing such an account could have replaced, and no
// name another account made in advance blocks its run.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"

namespace {

namespace fs = std::filesystem;

const char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO";
constexpr unsigned kAnn = 1000;

class RootTrust : public DemoInstallerSandbox {
protected:
  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped()) return;
    WriteFile(Root("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000::/home/ann:/bin/sh\n");
    fs::create_directories(Root("home/ann/Desktop"));
    for (const char* p : {"home/ann", "home/ann/Desktop"}) Chown(Root(p), kAnn);
  }

  static void Chown(const std::string& path, unsigned uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }
  static void ChownTree(const std::string& path, unsigned uid) {
    Chown(path, uid);
    for (const auto& e : fs::recursive_directory_iterator(path)) Chown(e.path().string(), uid);
  }
  static unsigned Owner(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : ~0u;
  }

  // A program that tells whether root ran it: it leaves a marker.
  void PlantProgram(const std::string& path) {
    WriteFile(path, "#!/bin/sh\nid -u >> " + Root("ran-as") + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  bool RootRanIt() const { return SandboxExists("ran-as"); }
};

// A destination that another account could change is refused before
// anything is written: root would later run programs from it.
TEST_F(RootTrust, ADestinationAnotherAccountCanChangeIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    std::string dest;
    std::function<void()> prepare;
  } rows[] = {
      {"inside a user's home", Root("home/ann/Apps/ORVO/"), [] {}},
      {"in a folder open to everyone", Root("shared/ORVO/"),
       [&] {
         fs::create_directories(Root("shared"));
         ::chmod(Root("shared").c_str(), 0777);
       }},
      {"a folder that belongs to a user", Root("data/Ann/"),
       [&] {
         fs::create_directories(Root("data/Ann"));
         Chown(Root("data/Ann"), kAnn);
       }},
      {"a folder open to everyone, sticky", Root("data/Sticky/"),
       [&] {
         fs::create_directories(Root("data/Sticky"));
         ::chmod(Root("data/Sticky").c_str(), 01777);
       }},
  };
  for (const Row& row : rows) {
    row.prepare();
    RunResult r = Run(Installer(), {"/AUTO=" + row.dest, "/SILENT"});
    EXPECT_EQ(r.exitCode, 1) << row.what << "\n" << r.err;
    EXPECT_NE(r.err.find("can be changed by another account"), std::string::npos) << row.what << "\n" << r.err;
    EXPECT_FALSE(fs::exists(row.dest + "ORVO.exe")) << row.what;
    EXPECT_FALSE(fs::exists(row.dest + "Uninstall.exe")) << row.what;
    EXPECT_FALSE(SettingKeyExists(kEntryKey)) << row.what;
  }
  // A portable installation into the user's own folder belongs to the user,
  // and root starts nothing from it.
  const std::string portable = Root("home/ann/Desktop/ORVO/");
  RunResult r = Run(Installer(), {"/AUTO=" + portable, "/PORTABLE", "/SILENT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Owner(portable + "ORVO.exe"), kAnn);
  EXPECT_EQ(Owner(portable + "Uninstall.exe"), kAnn);
  EXPECT_FALSE(SettingKeyExists(kEntryKey));
}

// An installation whose folder another account can change (made by an older
// version, or given away since): neither an update nor the registered
// uninstaller runs the integration program that account could have
// replaced; the uninstaller says so by name and ends with exit 4.
TEST_F(RootTrust, NothingAnotherAccountCouldHaveReplacedRunsAsRoot) {
  const std::string dest = Root("data/ORVO/");
  RunResult r = Run(Installer(), {"/AUTO=" + dest, "/SILENT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(SettingKeyExists(kEntryKey));
  ChownTree(dest, kAnn);
  ASSERT_NO_FATAL_FAILURE(PlantProgram(dest + "Rodurire.exe"));
  Chown(dest + "Rodurire.exe", kAnn);

  r = Run(Installer(), {"/AUTO=" + dest, "/UPDATE", "/SILENT"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(RootRanIt());

  // The uninstaller, as the list of installed programs starts it; a user
  // replacing the program in a loop meanwhile changes nothing.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      WriteFile(dest + "Rodurire.exe.new", "#!/bin/sh\nid -u >> " + Root("ran-as") + "\n");
      ::chmod((dest + "Rodurire.exe.new").c_str(), 0755);
      ::lchown((dest + "Rodurire.exe.new").c_str(), kAnn, kAnn);
      ::rename((dest + "Rodurire.exe.new").c_str(), (dest + "Rodurire.exe").c_str());
    }
  });
  r = Run(dest + "Uninstall.exe", {"/PATH=" + dest, "/AUTO", "/SILENT"});
  stop = true;
  swapper.join();
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("Rodurire.exe\" can be changed by another account; it was not started."), std::string::npos)
      << r.err;
  EXPECT_FALSE(RootRanIt()) << SandboxFile("ran-as").value_or("");
  EXPECT_FALSE(SettingKeyExists(kEntryKey));
}

// Names another account can make in advance in the shared temporary folder
// block no run: the uninstaller still moves to its copy, which still removes
// the installation and then itself.
TEST_F(RootTrust, APremadeTemporaryFolderBlocksNoRun) {
  struct Row {
    const char* what;
    const char* dest;
    std::function<void(const std::string&)> plant;
  } rows[] = {
      {"a folder of another account", "data/Folder/",
       [](const std::string& name) {
         fs::create_directories(name);
         ::chmod(name.c_str(), 0700);
         ::lchown(name.c_str(), kAnn, kAnn);
       }},
      {"a file", "data/File/", [](const std::string& name) { WriteFile(name, "taken"); }},
      {"a link", "data/Link/", [&](const std::string& name) { fs::create_directory_symlink(Root("home/ann"), name); }},
  };
  for (const Row& row : rows) {
    const std::string dest = Root(row.dest);
    RunResult r = Run(Installer(), {"/AUTO=" + dest, "/SILENT"});
    ASSERT_EQ(r.exitCode, 0) << row.what << "\n" << r.err;
    const std::string name = Root("tmp/setup-0");
    fs::remove_all(name);
    row.plant(name);
    r = Run(dest + "Uninstall.exe", {"/AUTO", "/SILENT", "/LOG"});
    EXPECT_EQ(r.exitCode, 0) << row.what << "\n" << r.err;
    for (int i = 0; i < 1000 && fs::exists(dest + "ORVO.exe"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(dest + "ORVO.exe")) << row.what;
    // What another account made is left as it was.
    EXPECT_TRUE(fs::symlink_status(name).type() != fs::file_type::not_found) << row.what;
    if (fs::is_regular_file(fs::symlink_status(name))) {
      EXPECT_EQ(SandboxFile("tmp/setup-0"), "taken");
    }
    // The copy removed itself from the fresh folder it worked in.
    for (int i = 0; i < 500; ++i) {
      bool left = false;
      for (const std::string& f : Files("tmp"))
        if (f.find("Uninstall.exe") != std::string::npos) left = true;
      if (!left) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const std::string& f : Files("tmp")) EXPECT_EQ(f.find("Uninstall.exe"), std::string::npos) << f;
    fs::remove_all(name);
  }
}

// A relative destination given to a user's Setup installs where the user
// asked, though the elevation helper starts the elevated copy elsewhere.
TEST_F(RootTrust, ARelativeDestinationIsTakenWhereTheUserStartedSetup) {
  const std::string elevator = Work("elevator");
  fs::copy_file(BuildDir() + "tests/test-elevator", elevator);
  ASSERT_EQ(::chown(elevator.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(elevator.c_str(), 04755), 0);
  ::chmod(Dir().c_str(), 0755);
  ::chmod(Work().c_str(), 0777);
  fs::create_directories(Root("data"));
  // Started from the sandbox's data folder, as "nobody".
  auto r = RunUnprivileged("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" /AUTO=Relative /SILENT", Root("data"),
                                       Installer()},
                           {{"SETUP_ELEVATOR", elevator}});
  if (!r) GTEST_SKIP() << "setpriv is not available to drop the rights of root";
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_TRUE(fs::exists(Root("data/Relative/ORVO.exe"))) << ::testing::PrintToString(Files("data"));
}

}  // namespace
