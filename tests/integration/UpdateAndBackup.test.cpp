// Installing over an earlier version through the real installer: the
// previous installation goes into a dated ZIP archive under "!Backup/", the
// users' profiles are carried over to the new version's folder, obsolete
// files go, and a failed or interrupted backup changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"

namespace fs = std::filesystem;

namespace {

struct User {
  const char* name;
  unsigned uid;
};
const User kUsers[] = {{"ann", 1000}, {"bob", 1001}, {"cat", 1002}};

const char kOldEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO3";

class UpdateAndBackup : public DemoInstallerSandbox {
protected:
  // Links of earlier versions: on the desktop, in the user's start menu and
  // in the common programs folder, under both names.
  static std::vector<std::string> OldLinks() {
    const std::string desktop = platform::SpecialFolderPath(platform::Folder::UserDesktop);
    const std::string menu = platform::SpecialFolderPath(platform::Folder::UserStartMenu);
    const std::string common = platform::SpecialFolderPath(platform::Folder::CommonPrograms);
    return {desktop + "ORVO.desktop", desktop + "ORVO3.desktop", menu + "ORVO3/ORVO.desktop",
            common + "ORVO/ORVO.desktop"};
  }

  // What an earlier version left outside its folder: an installed-program
  // entry under the old name that points at installPath, and the old links.
  // Returns the links.
  static std::vector<std::string> PlantOldEntryAndLinks(const std::string& installPath) {
    auto key = platform::RegCreate(platform::RegRoot::LocalMachine, platform::RegView::Default, kOldEntry);
    EXPECT_TRUE(key);
    if (key) {
      platform::RegValue path;
      path.type = platform::RegType::String;
      path.text = installPath;
      EXPECT_TRUE(key->Write("InstallPath", path));
    }
    const std::vector<std::string> links = OldLinks();
    for (const std::string& link : links) WriteFile(link, "[Desktop Entry]\n");
    return links;
  }

  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped()) return;
    std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    for (const User& u : kUsers) {
      const std::string id = std::to_string(u.uid);
      passwd += std::string(u.name) + ":x:" + id + ":" + id + "::/home/" + u.name + ":/bin/sh\n";
      fs::create_directories(Root(std::string("home/") + u.name));
      Chown(Root(std::string("home/") + u.name), u.uid);
    }
    WriteFile(Root("etc/passwd"), passwd);
  }

  static void Chown(const std::string& path, unsigned uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }
  // Writes a file of a user's home, owned by that user with its folders.
  void WriteUserFile(const User& u, const std::string& rel, const std::string& data) {
    const std::string home = Root(std::string("home/") + u.name + "/");
    WriteFile(home + rel, data);
    for (fs::path p = home + rel; p.string().size() > home.size(); p = p.parent_path()) Chown(p.string(), u.uid);
  }
  static unsigned Owner(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : ~0u;
  }

  RunResult Install(const std::string& dest, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"/AUTO=" + dest, "/SILENT"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(Installer(), args);
  }

  // Waits until the run has begun its archive (a name starting with "." in
  // "!Backup/") or has ended; true in the first case.
  bool WaitUntilTheArchiveIsBegun(const std::string& dest, Background& run) {
    for (int i = 0; i < 20000 && !run.process.Finished(); ++i) {
      for (const auto& name : Archives(dest))
        if (name[0] == '.') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The archives of "!Backup/" (names), sorted.
  std::vector<std::string> Archives(const std::string& dest) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest + "!Backup", ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Entry {
    std::string data;
    bool utf8Flag = false;
    int method = -1;
  };
  // The archive as Python's zipfile reads it back (after "unzip -t" passed).
  std::map<std::string, Entry> ReadArchive(const std::string& zip) {
    std::map<std::string, Entry> entries;
    RunResult test = Run("/usr/bin/unzip", {"-tq", zip});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    WriteFile(Work("read.py"),
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1]) as z:\n"
              "  for i in z.infolist():\n"
              "    utf8 = (i.flag_bits >> 11) & 1\n"
              // Without the UTF-8 flag a name is code page 437: its bytes
              // come back through that code page.
              "    name = i.filename.encode('utf-8' if utf8 else 'cp437')\n"
              "    print(name.hex(), utf8, i.compress_type, z.read(i).hex())\n");
    RunResult r = Run("/usr/bin/python3", {Work("read.py"), zip});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string name, data;
    int flag, method;
    auto unhex = [](const std::string& h) {
      std::string s;
      for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
      return s;
    };
    while (lines >> name >> flag >> method) {
      std::getline(lines, data);
      entries[unhex(name)] = {unhex(data.size() > 1 ? data.substr(1) : ""), flag == 1, method};
    }
    return entries;
  }
};

// Bytes that do not compress: an archive of them takes its time to write.
std::string Noise(size_t size, unsigned seed) {
  std::string noise(size, '\0');
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&noise[i], &v, 8);
  }
  return noise;
}

// The files of an installation of version 3900 and of the users' profiles.
const std::map<std::string, std::string> k3900Files = {
    {"ORVO3.ini", "[System]\nVersion=3900\n[Player]\nVolume=7\n"},
    {"ORVO.exe", "old program\n"},
    {"Plugins/Old.dll", "old plug-in\n"},
    {"Plugins/Shell3/Menu.dll", "obsolete plug-in\n"},
    {"Skins/Classic.osk", "old skin\n"},
    {"Covers.db", "a cache\n"},
    {"Lieder/Grüße.txt", "non-ASCII name\n"},
};
const std::map<std::string, std::string> k3900Profile = {
    {"ORVO3.ini", "profile settings\n"},       {"ORVO3-cat.db", "catalogue\n"}, {"orvo3_menu.ini", "menu\n"},
    {"ORVO3.bak", "old backup\n"},              {"Covers.db", "profile cache\n"}, {"Playlists/Mine.m3u", "list\n"},
    {"CoversForURLs.db", "covers of links\n"}, {"CoverCache.db", "another cache\n"},
};

TEST_F(UpdateAndBackup, UpdateFrom3900MigratesEveryProfileAndArchivesTheOldInstallation) {
  const std::string dest = ProgramFiles("ORVO/");
  for (const auto& [rel, data] : k3900Files) WriteFile(dest + rel, data);
  for (const auto& [rel, data] : k3900Profile) WriteUserFile(kUsers[0], ".config/ORVO3/" + rel, data);
  // bob has no profile of the old version.
  WriteUserFile(kUsers[1], ".config/Other/x.ini", "x");
  // What versions below 4000 left outside the file set: a context-menu
  // library (one that does not load goes all the same), an installed-program
  // entry under the old name, links of both names.
  WriteFile(dest + "System/orvo_menu32.dll", "not a library");
  const std::vector<std::string> links = PlantOldEntryAndLinks(dest);

  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(dest + "System/orvo_menu32.dll"));
  EXPECT_FALSE(SettingKeyExists(kOldEntry));
  for (const std::string& link : links) EXPECT_FALSE(fs::exists(link)) << link;

  // The profile under its new name, with the renamed files, owned by ann.
  const std::string profile = Root("home/ann/.config/ORVO/");
  EXPECT_EQ(ReadFile(profile + "ORVO.ini"), "profile settings\n");
  EXPECT_EQ(ReadFile(profile + "ORVO-cat.db"), "catalogue\n");
  EXPECT_EQ(ReadFile(profile + "ORVO-ContextMenu.ini"), "menu\n");
  EXPECT_EQ(ReadFile(profile + "Playlists/Mine.m3u"), "list\n");
  EXPECT_EQ(ReadFile(profile + "Covers.Custom.db"), "covers of links\n");
  for (const char* dropped : {"ORVO3.ini", "ORVO3.bak", "Covers.db", "CoverCache.db", "CoversForURLs.db"})
    EXPECT_FALSE(fs::exists(profile + dropped)) << dropped;
  for (const char* owned : {"", "ORVO.ini", "Playlists/", "Playlists/Mine.m3u"})
    EXPECT_EQ(Owner(profile + owned), 1000u) << owned;
  EXPECT_FALSE(fs::exists(Root("home/bob/.config/ORVO")));
  // The old profile's files are deleted after the backup.
  EXPECT_FALSE(fs::exists(Root("home/ann/.config/ORVO3/ORVO3.ini")));
  EXPECT_FALSE(fs::exists(Root("home/ann/.config/ORVO3/Playlists/Mine.m3u")));
  // The configuration file of the destination under its new name.
  // (renamed, then configured: its own sections kept, "System" written anew)
  const std::string ini = ReadFile(dest + "ORVO.ini");
  EXPECT_NE(ini.find("[Player]\r\nVolume=7\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Version=5402"), std::string::npos) << ini;
  EXPECT_FALSE(fs::exists(dest + "ORVO3.ini"));
  EXPECT_FALSE(fs::exists(dest + "Plugins/Shell3/Menu.dll"));
  EXPECT_FALSE(fs::exists(dest + "Skins/Classic.osk"));
  EXPECT_FALSE(fs::exists(dest + "Lieder"));  // archived, gone, its folder too
  EXPECT_EQ(ReadFile(dest + "Plugins/Old.dll"), "old plug-in\n");  // kept from 3600 on

  const std::vector<std::string> archives = Archives(dest);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(archives[0].starts_with("z Before install 5.40 [")) << archives[0];
  EXPECT_EQ(archives[0].size(), std::string("z Before install 5.40 [2024.03.05 14-07-09].zip").size());
  // It holds the users' profiles: for the administrator alone.
  EXPECT_EQ(fs::status(dest + "!Backup/" + archives[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::map<std::string, Entry> expected;
  for (const auto& [rel, data] : k3900Files)
    if (rel != "Covers.db") expected["Program/" + rel] = {data};
  for (const auto& [rel, data] : k3900Profile)
    if (rel != "Covers.db" && rel != "CoverCache.db") expected["Profiles/ann/" + rel] = {data};
  expected["Program/System/orvo_menu32.dll"] = {"not a library"};  // archived before the task removes it
  const auto entries = ReadArchive(dest + "!Backup/" + archives[0]);
  std::vector<std::string> names, expectedNames;
  for (const auto& [name, e] : entries) names.push_back(name);
  for (const auto& [name, e] : expected) expectedNames.push_back(name);
  EXPECT_EQ(names, expectedNames);
  for (const auto& [name, e] : entries) {
    EXPECT_EQ(e.data, expected[name].data) << name;
    EXPECT_EQ(e.method, 8) << name;
    // Names outside ASCII carry the UTF-8 flag.
    EXPECT_EQ(e.utf8Flag, name.find("ü") != std::string::npos) << name;
  }
}

// A profile that cannot be copied stops the run before anything is deleted.
TEST_F(UpdateAndBackup, AProfileThatCannotBeCopiedLeavesEverythingInPlace) {
  const std::string dest = ProgramFiles("ORVO/");
  for (const auto& [rel, data] : k3900Files) WriteFile(dest + rel, data);
  for (const auto& [rel, data] : k3900Profile) WriteUserFile(kUsers[0], ".config/ORVO3/" + rel, data);
  WriteUserFile(kUsers[0], ".config/ORVO", "a file where the new profile goes");
  RunResult r = Install(dest);
  EXPECT_EQ(r.exitCode, 3);
  const std::string old = Root("home/ann/.config/ORVO3/");
  EXPECT_TRUE(r.err.starts_with("Setup: Cannot copy \"" + old + "\" to \"" + Root("home/ann/.config/ORVO/") + "\""))
      << r.err;
  for (const auto& [rel, data] : k3900Files) EXPECT_EQ(ReadFile(dest + rel), data) << rel;
  for (const auto& [rel, data] : k3900Profile) EXPECT_EQ(ReadFile(old + rel), data) << rel;
  // The failed run is rolled back whole: its archive goes with it.
  EXPECT_TRUE(Archives(dest).empty());
  EXPECT_NE(r.err.find("The previous installation was restored."), std::string::npos) << r.err;
}

// Over a version too old to update, a normal installation runs the removal
// tasks and no profile task: the old profile is archived and goes; an entry
// of the old name that belongs to another folder stays.
TEST_F(UpdateAndBackup, ANormalInstallationOverAnOldOneRunsOnlyTheRemovalTasks) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO3.ini", "[System]\nVersion=3000\n");
  WriteUserFile(kUsers[0], ".config/ORVO3/ORVO3.ini", "profile settings\n");
  const std::string elsewhere = ProgramFiles("Elsewhere/");
  fs::create_directories(elsewhere);
  const std::vector<std::string> links = PlantOldEntryAndLinks(elsewhere);

  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The old links are gone; the installation's own shortcuts may stand at
  // the same places.
  for (const std::string& link : links)
    if (fs::exists(link)) {
      EXPECT_NE(ReadFile(link), "[Desktop Entry]\n") << link;
    }
  EXPECT_TRUE(SettingKeyExists(kOldEntry));
  EXPECT_FALSE(fs::exists(Root("home/ann/.config/ORVO")));
  EXPECT_FALSE(fs::exists(Root("home/ann/.config/ORVO3/ORVO3.ini")));
  const auto archives = Archives(dest);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(ReadArchive(dest + "!Backup/" + archives[0])["Profiles/ann/ORVO3.ini"].data, "profile settings\n");
}

TEST_F(UpdateAndBackup, UpdateFrom5300KeepsAndDropsAsTheVersionSays) {
  const std::string dest = ProgramFiles("ORVO/");
  const std::map<std::string, bool> files = {
      // relative path, kept
      {"ORVO.ini", true},  // not archived away: the new version reads it
      {"Plugins/Mine.dll", true},       {"Plugins/Legacy/x.dll", false}, {"Plugins/WebRadio/y.dll", true},
      {"Icons/Mine.png", true},         {"System/Data/Old.dat", false}, {"System/Encoders/Old.enc", false},
      {"Skins/Mine/Skin.ini", true},    {"libwebp.dll", true},          {"System/libsoxr.dll", false},
      {"Other.txt", false},
  };
  for (const auto& [rel, kept] : files) WriteFile(dest + rel, rel == "ORVO.ini" ? "[System]\nVersion=5300\n" : rel);
  WriteUserFile(kUsers[1], ".config/ORVO/ORVO.ini", "bob's settings\n");
  const std::vector<std::string> links = OldLinks();
  for (const std::string& link : links) WriteFile(link, "[Desktop Entry]\n");

  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No removal tasks in an update from 4000 on.
  for (const std::string& link : links) EXPECT_TRUE(fs::exists(link)) << link;
  for (const auto& [rel, kept] : files) {
    if (rel == "ORVO.ini") continue;
    EXPECT_EQ(fs::exists(dest + rel), kept) << rel;
  }
  // The product's own files of those folders are written anew.
  EXPECT_TRUE(fs::exists(dest + "System/Data/Equalizer.ini"));
  // The profile stays where it is.
  EXPECT_EQ(ReadFile(Root("home/bob/.config/ORVO/ORVO.ini")), "bob's settings\n");
  const auto archives = Archives(dest);
  ASSERT_EQ(archives.size(), 1u);
  const auto entries = ReadArchive(dest + "!Backup/" + archives[0]);
  EXPECT_EQ(entries.count("Profiles/bob/ORVO.ini"), 1u);
  EXPECT_EQ(entries.count("Program/System/Data/Old.dat"), 1u);
}

TEST_F(UpdateAndBackup, PruningKeepsThreeArchivesAndNoBackupDeletesOnlyTheProductsNames) {
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    const std::string dest = ProgramFiles(backup ? "A/" : "B/");
    WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n");
    WriteFile(dest + "Other.txt", "not the product's\n");
    WriteFile(dest + "ReadMe.txt", "old read-me\n");
    WriteFile(dest + "Plugins/Legacy/x.dll", "obsolete\n");
    for (int i = 1; i <= 5; ++i)
      WriteFile(dest + "!Backup/z Before install 5.30 [2020.01.0" + std::to_string(i) + " 10-00-00].zip", "old");
    RunResult r = Install(dest, backup ? std::vector<std::string>{} : std::vector<std::string>{"/NOBACKUP"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto archives = Archives(dest);
    ASSERT_EQ(archives.size(), 3u);
    if (backup) {
      EXPECT_EQ(archives[0], "z Before install 5.30 [2020.01.04 10-00-00].zip");
      EXPECT_TRUE(archives[2].starts_with("z Before install 5.40 ["));
      EXPECT_FALSE(fs::exists(dest + "Other.txt"));
    } else {
      EXPECT_EQ(archives[0], "z Before install 5.30 [2020.01.03 10-00-00].zip");
      EXPECT_EQ(ReadFile(dest + "Other.txt"), "not the product's\n");
    }
    EXPECT_NE(ReadFile(dest + "ReadMe.txt"), "old read-me\n");
    EXPECT_FALSE(fs::exists(dest + "Plugins/Legacy"));
  }
}

// Sizes that add up to 2 GiB fail before anything is read or deleted; one
// byte less passes the size test and reaches the archive, where a file that
// cannot be read (held by another run) fails the backup with its name, size
// and reason. The tree is sparse and never read: the held file comes first.
TEST_F(UpdateAndBackup, TheSizeLimitAndAnUnreadableFileFailTheBackupAndDeleteNothing) {
  const std::string dest = Root("data/Big/");
  WriteFile(dest + "a.txt", "held\n");
  const std::string sparse = dest + "z/sparse.bin";
  WriteFile(sparse, "");
  platform::File held;
  ASSERT_TRUE(held.Open(dest + "a.txt", platform::Access::Read, platform::Share::None, false));
  struct Case {
    std::uint64_t total;
    std::string message;
  } cases[] = {{2147483648ull, "Setup: Too many files for backup\n"},
               {2147483647ull, "Setup: An error occurs while backuping the \"" + dest + "a.txt\" file (5)\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    fs::resize_file(sparse, c.total - 5);
    RunResult r = Install(dest, {"/PORTABLE"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    EXPECT_EQ(ReadFile(dest + "a.txt"), "held\n");
    EXPECT_EQ(fs::file_size(sparse), c.total - 5);
    EXPECT_FALSE(fs::exists(dest + "ORVO.exe"));
    EXPECT_TRUE(Archives(dest).empty());
  }
}

// A link in place of "!Backup/" is never written through: the run stops,
// names the link and deletes nothing.
TEST_F(UpdateAndBackup, ABackupFolderThatIsALinkStopsTheRun) {
  const std::string dest = Root("data/Linked/");
  WriteFile(dest + "Old.txt", "old\n");
  fs::create_directories(Work("outside"));
  fs::create_directory_symlink(Work("outside"), dest + "!Backup");
  RunResult r = Install(dest, {"/PORTABLE"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("\"" + dest + "!Backup\" is a symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(Work("outside")));
  EXPECT_EQ(ReadFile(dest + "Old.txt"), "old\n");
}

// Killed while the archive is being written, a run leaves the previous
// installation and no archive under a final name; the next run succeeds and
// leaves no partial archive.
TEST_F(UpdateAndBackup, AKilledBackupLeavesNothingHalfDoneAndTheNextRunSucceeds) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n");
  const std::string noise = Noise(48 << 20, 7);
  WriteFile(dest + "Noise.bin", noise);
  auto run = Start(Installer(), {"/AUTO=" + dest, "/SILENT"});
  ASSERT_TRUE(run);
  const bool writing = WaitUntilTheArchiveIsBegun(dest, *run);
  Kill(*run);
  if (!writing) std::cout << "note: the kill did not land while the archive was written\n";
  for (const auto& name : Archives(dest)) EXPECT_EQ(name[0], '.') << name;  // no final name
  EXPECT_EQ(fs::file_size(dest + "Noise.bin"), noise.size());

  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto archives = Archives(dest);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(ReadArchive(dest + "!Backup/" + archives[0])["Program/Noise.bin"].data.size(), noise.size());
}

// Whether another account could read a file below folder: a regular file
// open to group or others that no closed folder (below folder) shields.
std::vector<std::string> ReadableByOthers(const std::string& folder) {
  std::vector<std::string> open;
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> stack = {{folder, false}};
  while (!stack.empty()) {
    auto [dir, shielded] = stack.back();
    stack.pop_back();
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) stack.push_back({e.path().string(), shielded || (st.st_mode & 077) == 0});
      else if (S_ISREG(st.st_mode) && !shielded && (st.st_mode & 077) != 0) open.push_back(e.path().string());
    }
  }
  return open;
}

// The archive holds every user's profile: no other account can read it, nor
// any temporary file of it, while it is written or after a kill at any point.
TEST_F(UpdateAndBackup, NoOtherAccountCanReadAnArchiveBeingWrittenOrLeftByAKill) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n");
  for (const User& u : kUsers) WriteUserFile(u, ".config/ORVO/ORVO.ini", std::string("[Private]\nOwner=") + u.name);
  WriteFile(dest + "Noise.bin", Noise(24 << 20, 11));
  std::atomic<bool> stop{false};
  std::vector<std::string> seen;
  std::mutex seenLock;
  std::thread watcher([&] {
    while (!stop) {
      for (const std::string& f : ReadableByOthers(dest + "!Backup")) {
        std::lock_guard guard(seenLock);
        if (std::find(seen.begin(), seen.end(), f) == seen.end()) seen.push_back(f);
      }
    }
  });
  for (int k = 0; k < 20; ++k) {
    auto run = Start(Installer(), {"/AUTO=" + dest, "/SILENT"});
    ASSERT_TRUE(run);
    // From the moment the archive is begun, k steps of 15 ms.
    WaitUntilTheArchiveIsBegun(dest, *run);
    std::this_thread::sleep_for(std::chrono::milliseconds(15 * k));
    Kill(*run);
    EXPECT_TRUE(ReadableByOthers(dest + "!Backup").empty()) << "kill " << k;
    if (!fs::exists(dest + "Noise.bin")) break;  // the kill came after the backup: nothing more to archive
  }
  RunResult r = Install(dest);
  stop = true;
  watcher.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
  for (const auto& name : Archives(dest)) {
    if (name[0] == '.') continue;
    struct stat st {};
    ASSERT_EQ(::stat((dest + "!Backup/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A portable copy keeps its one profile in "Profile/" of the destination: an
// update keeps it in place, a run that is no update archives and deletes it.
TEST_F(UpdateAndBackup, ThePortableProfileStaysOnUpdateAndGoesOtherwise) {
  struct Case {
    const char* version;
    bool update;
  } cases[] = {{"5300", true}, {"3000", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string dest = Root("data/Portable" + std::to_string(++n) + "/");
    WriteFile(dest + "ORVO.ini", std::string("[System]\nVersion=") + c.version + "\nUserMode=0\n");
    WriteFile(dest + "Profile/ORVO.ini", "portable settings\n");
    RunResult r = Install(dest, {"/PORTABLE"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::exists(dest + "Profile/ORVO.ini"), c.update);
    const auto archives = Archives(dest);
    ASSERT_EQ(archives.size(), 1u);
    const auto entries = ReadArchive(dest + "!Backup/" + archives[0]);
    EXPECT_EQ(entries.count("Profile/ORVO.ini"), 1u);
    EXPECT_EQ(entries.count("ORVO.ini"), 1u);
  }
}

// What users keep in their profiles: one user's odd entry never stops the
// update for the others. Each row puts one entry into bob's profile of an
// earlier version; ann's and cat's profiles are ordinary. An entry that can
// be read is archived with its exact name bytes and carried over; one that
// cannot is left where it is, named, and the run ends with 4.
TEST_F(UpdateAndBackup, OneUsersOddEntriesNeverStopTheUpdate) {
  struct Row {
    const char* what;
    int version;  // the installed version: below 4000 the profiles move
    std::function<std::string(const std::string& profile)> make;  // returns the entry's relative path
    bool archived;
  };
  int held = -1;
  const Row rows[] = {
      {"a backslash", 3900, [](const std::string& p) { WriteFile(p + "AC\\DC.m3u", "rock\n"); return std::string("AC\\DC.m3u"); }, true},
      {"Latin-1", 3900, [](const std::string& p) { WriteFile(p + "caf\xe9.m3u", "jazz\n"); return std::string("caf\xe9.m3u"); }, true},
      {"a newline", 3900, [](const std::string& p) { WriteFile(p + "a\nb.m3u", "x\n"); return std::string("a\nb.m3u"); }, true},
      {"255 bytes", 3900, [](const std::string& p) { const std::string n = std::string(251, 'n') + ".m3u"; WriteFile(p + n, "long\n"); return n; }, true},
      {"empty", 3900, [](const std::string& p) { WriteFile(p + "Empty.m3u", ""); return std::string("Empty.m3u"); }, true},
      {"a FIFO", 3900, [](const std::string& p) { EXPECT_EQ(::mkfifo((p + "pipe").c_str(), 0600), 0); return std::string("pipe"); }, false},
      {"a socket", 3900, [](const std::string& p) { EXPECT_EQ(::mknod((p + "sock").c_str(), S_IFSOCK | 0600, 0), 0); return std::string("sock"); }, false},
      {"a locked file", 3900, [&held](const std::string& p) {
         WriteFile(p + "Locked.m3u", "mine\n");
         held = ::open((p + "Locked.m3u").c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::flock(held, LOCK_EX), 0);
         return std::string("Locked.m3u"); }, false},
      {"300 folders deep", 3900, [](const std::string& p) {
         std::string rel;
         for (int i = 0; i < 300; ++i) rel += "d/";
         WriteFile(p + rel + "deep.m3u", "deep\n");
         return rel + "deep.m3u"; }, false},
      {"2 GiB sparse", 5300, [](const std::string& p) {
         WriteFile(p + "Huge.bin", "");
         fs::resize_file(p + "Huge.bin", 2147483648ull);
         return std::string("Huge.bin"); }, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const User& u : kUsers) fs::remove_all(Root(std::string("home/") + u.name + "/.config"));
    const std::string dest = ProgramFiles("ORVO" + std::to_string(++n) + "/");
    const bool moves = row.version < 4000;
    const std::string oldName = moves ? "ORVO3" : "ORVO";
    WriteFile(dest + (moves ? "ORVO3.ini" : "ORVO.ini"), "[System]\nVersion=" + std::to_string(row.version) + "\n");
    for (const User& u : kUsers) WriteUserFile(u, ".config/" + oldName + "/Mine.m3u", std::string(u.name) + "'s list\n");
    const std::string old = Root("home/bob/.config/" + oldName + "/");
    const std::string rel = row.make(old);
    for (fs::path p = old + rel; p.string().size() > old.size(); p = p.parent_path()) Chown(p.string(), 1001);

    RunResult r = Install(dest);
    if (held >= 0) ::close(held), held = -1;
    EXPECT_EQ(r.exitCode, row.archived ? 0 : 4) << r.err;
    const auto archives = Archives(dest);
    ASSERT_EQ(archives.size(), 1u);
    const auto entries = ReadArchive(dest + "!Backup/" + archives[0]);
    // Every user's ordinary file is archived and carried over.
    for (const User& u : kUsers) {
      const std::string mine = std::string(u.name) + "'s list\n";
      EXPECT_EQ(entries.count("Profiles/" + std::string(u.name) + "/Mine.m3u"), 1u) << u.name;
      EXPECT_EQ(ReadFile(Root("home/" + std::string(u.name) + "/.config/ORVO/Mine.m3u")), mine) << u.name;
    }
    const std::string archiveName = "Profiles/bob/" + rel;
    if (row.archived) {
      ASSERT_EQ(entries.count(archiveName), 1u) << ::testing::PrintToString(entries.size());
      EXPECT_EQ(entries.at(archiveName).data, ReadFile(Root("home/bob/.config/ORVO/") + rel));
      EXPECT_FALSE(fs::exists(fs::symlink_status(old + rel))) << "the old profile's entry was not moved";
    } else {
      EXPECT_EQ(entries.count(archiveName), 0u);
      EXPECT_TRUE(fs::exists(fs::symlink_status(old + rel))) << "an entry that was not archived is gone";
      // Named, with its owner, where the user sees it.
      const std::string shown = row.version == 5300 || rel.find("d/d/") == std::string::npos ? old + rel : old;
      EXPECT_NE(r.err.find("Setup: Left: \"" + shown.substr(0, std::min<size_t>(shown.size(), old.size() + 6))),
                std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" of bob "), std::string::npos) << r.err;
    }
  }
}

// Without a backup, a 3.x profile is still carried over entry by entry: odd
// names arrive with their bytes, and what cannot be copied stays, named.
TEST_F(UpdateAndBackup, WithoutABackupOddEntriesAreCarriedOverOrLeftNamed) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO3.ini", "[System]\nVersion=3900\n");
  for (const User& u : kUsers) WriteUserFile(u, ".config/ORVO3/Mine.m3u", std::string(u.name) + "'s list\n");
  const std::string old = Root("home/bob/.config/ORVO3/");
  for (const std::string name : {"AC\\DC.m3u", "caf\xe9.m3u"}) WriteUserFile(kUsers[1], ".config/ORVO3/" + name, name);
  ASSERT_EQ(::mkfifo((old + "pipe").c_str(), 0600), 0);
  RunResult r = Install(dest, {"/NOBACKUP"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  const std::string profile = Root("home/bob/.config/ORVO/");
  for (const std::string name : {"AC\\DC.m3u", "caf\xe9.m3u"}) {
    EXPECT_EQ(ReadFile(profile + name), name);
    EXPECT_EQ(Owner(profile + name), 1001u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(profile + "pipe")));
  EXPECT_TRUE(fs::is_fifo(old + "pipe"));
  EXPECT_NE(r.err.find("Setup: Left: \"" + old + "pipe\" of bob"), std::string::npos) << r.err;
  for (const User& u : kUsers)
    EXPECT_EQ(ReadFile(Root("home/" + std::string(u.name) + "/.config/ORVO/Mine.m3u")), std::string(u.name) + "'s list\n");
  EXPECT_TRUE(Archives(dest).empty());
}

// A profile carried into a ~/.config that root owns belongs to its user, with
// every folder made for it.
TEST_F(UpdateAndBackup, AProfileMovedUnderARootFolderBelongsToItsUser) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO3.ini", "[System]\nVersion=3900\n");
  WriteUserFile(kUsers[1], ".config/ORVO3/Lists/Mine.m3u", "bob's list\n");
  Chown(Root("home/bob/.config"), 0);
  RunResult r = Install(dest);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string profile = Root("home/bob/.config/ORVO/");
  EXPECT_EQ(ReadFile(profile + "Lists/Mine.m3u"), "bob's list\n");
  for (const char* rel : {"", "Lists", "Lists/Mine.m3u"}) EXPECT_EQ(Owner(profile + rel), 1001u) << rel;
  EXPECT_FALSE(fs::exists(Root("home/bob/.config/ORVO3/Lists/Mine.m3u")));
}

// The user's own sections of the configuration file survive an update, with
// a backup and without one.
TEST_F(UpdateAndBackup, TheUsersSectionsOfTheConfigurationSurviveAnUpdate) {
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    const std::string dest = ProgramFiles(backup ? "A/" : "B/");
    WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n[Player]\nVolume=7\n");
    RunResult r = Install(dest, backup ? std::vector<std::string>{} : std::vector<std::string>{"/NOBACKUP"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ini = ReadFile(dest + "ORVO.ini");
    EXPECT_NE(ini.find("[Player]\r\nVolume=7\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Version=5402"), std::string::npos) << ini;
  }
}

// An archive that does not read back whole never takes its final name, and
// nothing of the installation or the profiles is deleted.
TEST_F(UpdateAndBackup, AnArchiveThatDoesNotReadBackDeletesNothing) {
  const std::string dest = ProgramFiles("ORVO/");
  for (const auto& [rel, data] : k3900Files) WriteFile(dest + rel, data);
  for (const auto& [rel, data] : k3900Profile) WriteUserFile(kUsers[0], ".config/ORVO3/" + rel, data);
  RunResult r = Run(Installer(), {"/AUTO=" + dest, "/SILENT"}, {{"SETUP_TEST_DAMAGE_ARCHIVE", "1"}});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(Archives(dest).empty()) << ::testing::PrintToString(Archives(dest));
  for (const auto& [rel, data] : k3900Files) EXPECT_EQ(ReadFile(dest + rel), data) << rel;
  for (const auto& [rel, data] : k3900Profile) EXPECT_EQ(ReadFile(Root("home/ann/.config/ORVO3/") + rel), data) << rel;
  EXPECT_FALSE(fs::exists(Root("home/ann/.config/ORVO")));
}

// A user's file that vanishes while the archive is written is left out: the
// archive is written again without it, and the update goes on for everyone.
TEST_F(UpdateAndBackup, AProfileFileThatVanishesWhileArchivedIsLeftOut) {
  const std::string dest = ProgramFiles("ORVO/");
  WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n");
  // ann's large file comes first and gives the time to take cat's away.
  WriteUserFile(kUsers[0], ".config/ORVO/Big.bin", Noise(64 << 20, 5));
  WriteUserFile(kUsers[2], ".config/ORVO/Gone.m3u", "soon gone\n");
  WriteUserFile(kUsers[2], ".config/ORVO/Mine.m3u", "cat's list\n");
  const std::string gone = Root("home/cat/.config/ORVO/Gone.m3u");
  auto run = Start(Installer(), {"/AUTO=" + dest, "/SILENT"});
  ASSERT_TRUE(run);
  ASSERT_TRUE(WaitUntilTheArchiveIsBegun(dest, *run));
  ASSERT_TRUE(fs::remove(gone));
  RunResult r = Finish(*run);
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("Setup: Left: \"" + gone + "\" of cat"), std::string::npos) << r.err;
  const auto archives = Archives(dest);
  ASSERT_EQ(archives.size(), 1u);
  const auto entries = ReadArchive(dest + "!Backup/" + archives[0]);
  EXPECT_EQ(entries.count("Profiles/cat/Gone.m3u"), 0u);
  EXPECT_EQ(entries.at("Profiles/cat/Mine.m3u").data, "cat's list\n");
  EXPECT_EQ(entries.at("Profiles/ann/Big.bin").data.size(), size_t(64 << 20));
}

}  // namespace
