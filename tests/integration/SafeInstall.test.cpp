// Installations through the real installer under hostile conditions and bad
// luck: links planted in the destination, a run killed part-way, a full
// disk, a read-only disk, a second installer on the same folder, FIFOs where
// files go. Whatever happens, nothing outside the destination is touched, no
// file under its final name is ever cut short, and a failure says what went
// wrong.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"

namespace {

namespace fs = std::filesystem;

class SafeInstall : public DemoInstallerSandbox {
protected:
  RunResult Install(const std::string& installer, const std::string& dest,
                    std::chrono::seconds limit = std::chrono::seconds(120), const std::string& extra = "") {
    std::vector<std::string> args = {"/AUTO=" + dest, "/SILENT"};
    if (!extra.empty()) args.push_back(extra);
    return Run(installer, args, {}, limit);
  }

  // Adds a large file to the product, listed second among the components,
  // so a run spends its time writing it; random bytes (seed != 0) do not
  // compress, so they also take time to unpack.
  void AddLargeFile(size_t bytes, unsigned seed) {
    std::string data(bytes, '\0');
    std::mt19937 rng(seed);
    for (size_t i = 0; i < data.size(); ++i) data[i] = seed ? char(rng()) : char('a' + i % 23);
    WriteProductFile("Big.bin", data);
    std::string script = ReadFile(SetupDir() + "Install.xml");
    const std::string first = "<File name=\"$DEST/ORVO.exe\"/>";
    script.replace(script.find(first), first.size(), first + "\n      <File name=\"$DEST/Big.bin\"/>");
    WriteFile(SetupDir() + "Install.xml", script);
  }

  // Names below folder that look like the temporary files of a replacement.
  static std::vector<std::string> Leftovers(const std::string& folder) {
    static const std::regex pattern(R"(\..*\.~[0-9A-F]{8})");
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (std::regex_match(it->path().filename().string(), pattern)) out.push_back(it->path().string());
    return out;
  }

  // Every file of dest that the product folder also has (same relative
  // path) must be that product file, whole; other installed files, and the
  // ones named in skip, are checked by the caller.
  void ExpectOnlyWholeProductFiles(const std::string& dest, const std::string& productDir,
                                   const std::vector<std::string>& skip = {}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), dest).generic_string();
      if (std::find(skip.begin(), skip.end(), rel) == skip.end() && fs::exists(productDir + rel)) {
        EXPECT_EQ(ReadFile(it->path().string()), ReadFile(productDir + rel)) << rel << " is cut short or mixed";
      }
    }
  }

  // Mounts a tmpfs of the given size at path for the rest of the test.
  bool MountSmallDisk(const std::string& path, const std::string& size) {
    fs::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) return false;
    mounted_.push_back(path);
    return true;
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    DemoInstallerSandbox::TearDown();
  }

private:
  std::vector<std::string> mounted_;
};

// A link planted in the destination is never followed. A run with a backup
// removes every link of the previous installation as an entry (the backup
// archives no link target); without one, a link on the way to a file the run
// writes stops it with a message that names the link, and a link in place of
// such a file is removed beforehand. The link's target stays as it was.
TEST_F(SafeInstall, LinksPlantedInTheDestinationAreNeverFollowed) {
  struct Case {
    const char* what;
    std::string link;      // relative to the destination
    std::string realDirs;  // folders made in the destination first
    bool replaced;         // without a backup the link is replaced by the file
  } cases[] = {
      {"a subfolder", "Plugins", "", false},
      {"a deeper subfolder", "Plugins/Formats", "Plugins", false},
      {"a file", "ReadMe.txt", "", true},
      {"the uninstaller's copy", "Uninstall.exe", "", true},
  };
  const std::string installer = Installer();
  int n = 0;
  for (bool backup : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (backup ? " with a backup" : " without a backup"));
      const std::string dest = ProgramFiles("ORVO" + std::to_string(++n) + "/");
      const std::string outside = Work("outside" + std::to_string(n) + "/");
      WriteFile(outside + "secret", "precious");
      if (!std::string(c.realDirs).empty()) fs::create_directories(dest + c.realDirs);
      fs::create_directories(dest);
      const bool toFile = c.link.find('.') != std::string::npos;
      fs::create_symlink(toFile ? outside + "secret" : outside, dest + c.link);

      RunResult r = Install(installer, dest, std::chrono::seconds(120), backup ? "" : "/NOBACKUP");
      if (backup || c.replaced) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::is_symlink(dest + c.link));
        EXPECT_FALSE(fs::exists(dest + "!Backup"));  // a link is no file to archive
      } else {
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("\"" + dest + c.link + "\" is a symbolic link"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(dest + c.link));
      }
      std::vector<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(outside)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"secret"});
      EXPECT_EQ(ReadFile(outside + "secret"), "precious");
      EXPECT_TRUE(Leftovers(dest).empty());
    }
  }
}

// Killed at any moment, a run leaves every file either as it was or whole;
// the next run succeeds and removes what the killed one left half-made.
TEST_F(SafeInstall, KilledRunsNeverLeaveACutFileAndTheNextRunCleansUp) {
  AddLargeFile(6 << 20, 1);
  const std::string installer = Installer();
  const std::string dest = ProgramFiles("ORVO/");
  const auto installerSize = fs::file_size(installer);
  bool sawLeftover = false;
  for (int delayMs : {20, 60, 120, 200, 300, 450, 700}) {
    SCOPED_TRACE(delayMs);
    auto run = Start(installer, {"/AUTO=" + dest, "/SILENT"});
    ASSERT_TRUE(run);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    Kill(*run);
    Finish(*run);
    ExpectOnlyWholeProductFiles(dest, ProductDir());
    if (fs::exists(dest + "Uninstall.exe")) {
      EXPECT_EQ(fs::file_size(dest + "Uninstall.exe"), installerSize);
    }
    sawLeftover = sawLeftover || !Leftovers(dest).empty();
  }
  RunResult r = Install(installer, dest);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dest + "Big.bin"), ReadFile(ProductDir() + "Big.bin"));
  ExpectOnlyWholeProductFiles(dest, ProductDir());
  EXPECT_TRUE(Leftovers(dest).empty());
  if (!sawLeftover) std::cout << "note: no kill landed while a file was being written\n";
}

// The uninstaller is copied ahead, beside the run's first steps. A run
// killed at any of its first changes (around that copy) leaves no stray
// copy once the next run has recovered, even when that run changes nothing
// itself (it is killed before its first change), and no cut-short
// uninstaller.
TEST_F(SafeInstall, ARunKilledAroundItsUninstallerCopyLeavesNoStrayCopy) {
  const std::string installer = Installer();
  const std::string dest = ProgramFiles("ORVO/");
  const auto installerSize = fs::file_size(installer);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    fs::remove_all(dest);
    auto quick = [](const char* fault, int at) {
      return Environment{{fault, std::to_string(at)}, {"SETUP_TEST_SHORT_PAUSES", "1"}};
    };
    RunResult killed = Run(installer, {"/AUTO=" + dest, "/SILENT"}, quick("SETUP_TEST_KILL_AT_CHANGE", n));
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.err;
    RunResult recovering = Run(installer, {"/AUTO=" + dest, "/SILENT"}, quick("SETUP_TEST_KILL_AT_CHANGE", 1));
    EXPECT_EQ(recovering.exitCode, 128 + 9) << recovering.err;
    // A folder made just before the kill may stay (empty); no file may.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      EXPECT_TRUE(it->is_directory()) << it->path() << " is left";
    RunResult next = Install(installer, dest);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(Leftovers(dest).empty());
    EXPECT_EQ(fs::file_size(dest + "Uninstall.exe"), installerSize);
  }
}

// A re-install that fills the disk fails with the system's reason, keeps
// every old file whole and leaves no temporary file; once the larger files
// are gone, the same folder installs again. A read-only disk says so.
TEST_F(SafeInstall, FullAndReadOnlyDisksKeepTheInstallationWhole) {
  const std::string dest = ProgramFiles("ORVO/");
  // Room for the installation and one more copy of the uninstaller (a
  // re-install replaces it through a temporary copy), not for the large file.
  const std::string firstProduct = Work("first-product/");
  const std::string small = BuildInstaller("small");
  ASSERT_FALSE(small.empty());
  // The installer, window module included, is what the uninstaller copies.
  const auto stub = fs::file_size(small);
  if (!MountSmallDisk(dest, std::to_string((2 * stub >> 20) + 6) + "m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::copy(ProductDir(), firstProduct, fs::copy_options::recursive);
  RunResult r = Install(small, dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  WriteProductFile("ORVO.exe", "#!/bin/sh\necho second version\n");
  AddLargeFile(size_t(stub) + (12 << 20), 0);
  const std::string big = BuildInstaller("big");
  ASSERT_FALSE(big.empty());
  // Without a backup: the disk has no room for an archive, and the old files
  // the run does not write stay.
  r = Install(big, dest, std::chrono::seconds(120), "/NOBACKUP");
  EXPECT_EQ(r.exitCode, 3);
  // Told before anything is written (the disk cannot hold the new files).
  EXPECT_NE(r.err.find("There is not enough space on \"" + dest + "\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dest + "Big.bin"));
  // ORVO.exe came before the large file: the old one or the new one, whole.
  const std::string exe = ReadFile(dest + "ORVO.exe");
  EXPECT_TRUE(exe == ReadFile(firstProduct + "ORVO.exe") || exe == ReadFile(ProductDir() + "ORVO.exe"));
  ExpectOnlyWholeProductFiles(dest, firstProduct, {"ORVO.exe"});
  EXPECT_EQ(fs::file_size(dest + "Uninstall.exe"), fs::file_size(small));
  EXPECT_TRUE(Leftovers(dest).empty());

  r = Install(small, dest, std::chrono::seconds(120), "/NOBACKUP");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectOnlyWholeProductFiles(dest, firstProduct);
  EXPECT_EQ(fs::file_size(dest + "Uninstall.exe"), fs::file_size(small));
  EXPECT_TRUE(Leftovers(dest).empty());

  ASSERT_EQ(::mount(nullptr, dest.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  r = Install(small, dest, std::chrono::seconds(120), "/NOBACKUP");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("lies on a disk that can only be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("could not be restored"), std::string::npos) << r.err;
}

// Two installers on one folder: the second stops at once with a clear
// message, the first finishes.
TEST_F(SafeInstall, OneRunPerDestination) {
  AddLargeFile(8 << 20, 3);
  const std::string installer = Installer();
  const std::string dest = ProgramFiles("ORVO/");
  auto first = Start(installer, {"/AUTO=" + dest, "/SILENT"});
  ASSERT_TRUE(first);
  // Wait until the first run holds its lock (read from the system's lock
  // table, so the test never takes the lock itself).
  const std::string locks = Root("var/lib/setup/locks/");
  bool held = false;
  for (int i = 0; i < 5000 && !held && !first->process.Finished(); ++i) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(locks, ec); !ec && it != fs::directory_iterator(); ++it) {
      struct stat st;
      if (::stat(it->path().c_str(), &st) != 0) continue;
      const std::string table = ReadFile("/proc/locks");
      held = held || table.find(":" + std::to_string(st.st_ino) + " ") != std::string::npos;
    }
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(held) << "the first run never held a lock";
  // Frozen while it holds the lock, so the second run surely meets it.
  ::kill(-first->process.Pid(), SIGSTOP);
  // The same folder spelled through a link is the same destination.
  fs::create_directory_symlink(ProgramFiles(), Work("alias"));
  RunResult second = Install(installer, Work("alias/ORVO"));
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("Another Setup is working on \"" + dest + "\""), std::string::npos) << second.err;
  ::kill(-first->process.Pid(), SIGCONT);
  RunResult r = Finish(*first);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectOnlyWholeProductFiles(dest, ProductDir());
}

// A FIFO is never waited on: one where a product file goes is removed as an
// entry before the run writes; one where the uninstaller goes is an error; one
// elsewhere in the previous installation is neither archived nor read.
TEST_F(SafeInstall, FifosAreNeverWaitedOn) {
  const std::string installer = Installer();
  struct Case {
    const char* name;
    bool fails;
  } cases[] = {{"ReadMe.txt", false}, {"Uninstall.dat", true}, {"Uninstall.exe", true}, {"Data.fifo", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = ProgramFiles("ORVO" + std::to_string(++n) + "/");
    fs::create_directories(dest);
    WriteFile(dest + "Old.txt", "old");  // so the run makes a backup
    ASSERT_EQ(::mkfifo((dest + c.name).c_str(), 0644), 0);
    RunResult r = Install(installer, dest, std::chrono::seconds(10));
    EXPECT_FALSE(r.timedOut);
    if (c.fails) {
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_NE(r.err.find("Not a regular file"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(dest + c.name), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(fs::is_regular_file(dest + c.name), std::string(c.name) == "ReadMe.txt");
    }
  }
}

}  // namespace

namespace {

// A disk too small for the new version: the run says how much room it needs
// and has, before anything of the previous installation is deleted, and
// leaves it as it was.
TEST_F(SafeInstall, ADiskTooSmallIsToldBeforeAnythingIsDeleted) {
  const std::string dest = ProgramFiles("ORVO/");
  if (!MountSmallDisk(dest, "1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n");
  WriteFile(dest + "ORVO.exe", "old program\n");
  RunResult r = Install(Installer(), dest, std::chrono::seconds(120), "/NOBACKUP");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("There is not enough space on \"" + dest + "\": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" MB needed, "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dest + "ORVO.exe"), "old program\n");
  EXPECT_EQ(ReadFile(dest + "ORVO.ini"), "[System]\nVersion=5300\n");
  EXPECT_EQ(Files("opt/ORVO"), (std::vector<std::string>{"ORVO.exe", "ORVO.ini"}));
}

}  // namespace
