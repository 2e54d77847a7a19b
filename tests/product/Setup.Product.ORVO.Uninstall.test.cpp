/*
 * Runs the uninstall action on real folders in a sandbox. Each test fills a destination with
 * Installed, then builds a setup with Uninstaller, whose package carries an uninstall list naming
 * two files. It sets the RemoveBackups and RemoveContent options on that setup, and only then
 * constructs and runs TSetupActionUninstallFiles, which takes no arguments. Left reads back what
 * stays as sorted relative paths. Looping tests clear the sandbox root and the destination before
 * each case, so what one case removed or kept does not carry into the next.
 */
#include "Setup.Product.ORVO.Actions.Uninstall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "RealSetup.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

class UninstallFilesTest : public RealSetupTest {
protected:
  // An installation to remove: two logged files (one in a subfolder), the
  // user's own file, a backup archive, a portable profile, a user's profile.
  void Installed(const std::string& dest) {
    // Only ReadMe.txt and sub/deep/a.txt are in Uninstaller's list; the other three entries stand
    // for files the action must judge by the options.
    for (const char* f : {"ReadMe.txt", "sub/deep/a.txt", "notes.txt", "!Backup/z.zip", "Profile/p.ini"})
      WriteAll(dest + f, "x");
    // The configuration file is outside the list, and every case below expects it to stay.
    WriteAll(dest + "ORVO.ini", "[System]\r\nUserMode=1\r\n");
    // An account entry whose home is the sandbox's home folder, under which the per-user settings
    // folder is written next; the profile expectations below rest on both.
    WriteAll(Root("etc/passwd"), "ann:x:1000:1000::/home/ann:/bin/bash\n");
    WriteAll(Root("home/ann/.config/ORVO Player/settings.ini"), "x");
  }
  TSetup& Uninstaller(const std::string& dest, const std::string& params) {
    TSetup& setup = MakeSetup("", {{"Uninstall.ini", "[Uninstall]\r\n0=ReadMe.txt\r\n1=sub/deep/a.txt\r\nCount=2\r\n"}},
                              params);
    setup.SetDestPath(dest);
    return setup;
  }
  // A missing folder yields an empty list, which is what the "both" case expects once everything
  // is gone.
  static std::vector<std::string> Left(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      out.push_back(fs::relative(e.path(), folder).generic_string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The options of the uninstall page, as Part of the run's options: what each
// combination removes.
TEST_F(UninstallFilesTest, OptionsDecideBackupsAndContent) {
  using V = std::vector<std::string>;
  // All but the two listed files: with neither option set, only logged files go.
  const V kept = {"!Backup/", "!Backup/z.zip", "ORVO.ini", "Profile/", "Profile/p.ini", "notes.txt"};
  struct Case {
    const char* what;
    const char* params;
    const char* backups;  // "" absent, else "0"/"1"
    const char* content;
    bool home;            // the destination is the user's home folder
    V left;               // in the destination
    bool profileGone;     // the user's profile of this version
  } cases[] = {
      {"neither", "", "0", "0", false, kept, false},
      {"backups", "", "1", "0", false, {"ORVO.ini", "Profile/", "Profile/p.ini", "notes.txt"}, false},
      {"content", "", "0", "1", false, {"!Backup/", "!Backup/z.zip", "ORVO.ini", "notes.txt"}, true},
      {"both", "", "1", "1", false, {}, true},
      {"auto without options", "/AUTO", "", "", false, {"ORVO.ini", "Profile/", "Profile/p.ini", "notes.txt"}, false},
      {"both, in a home folder", "", "1", "1", true, {".config/", "ORVO.ini", "notes.txt"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root());
    const std::string dest = c.home ? Root("home/ann/") : Work("D/");
    fs::remove_all(Work("D"));
    Installed(dest);
    TSetup& setup = Uninstaller(dest, c.params);
    // An empty string leaves the option unset; in the "/AUTO" case that removes backups but keeps
    // content, the same as RemoveBackups=1 alone.
    if (*c.backups) setup.Options().WriteString("Common", "RemoveBackups", c.backups);
    if (*c.content) setup.Options().WriteString("Common", "RemoveContent", c.content);
    TSetupActionUninstallFiles action;
    action.Execute();
    V left = Left(dest);
    // In the home case the account's .config tree holds data the test does not check, so only the
    // .config folder itself is compared.
    if (c.home) std::erase_if(left, [](const std::string& f) { return f.rfind(".config/", 0) == 0 && f != ".config/"; });
    EXPECT_EQ(left, c.left);
    // The per-user settings folder goes only with RemoveContent; RemoveBackups alone leaves it.
    EXPECT_EQ(!fs::exists(Root("home/ann/.config/ORVO Player/")), c.profileGone);
  }
}

// Children before parents, "!Backup/" and the content after them.
TEST_F(UninstallFilesTest, FolderListOrderAndForeignFolders) {
  const std::string dest = Work("D/");
  Installed(dest);
  TSetup& setup = Uninstaller(dest, "");
  setup.Options().WriteString("Common", "RemoveBackups", "1");
  setup.Options().WriteString("Common", "RemoveContent", "1");
  TSetupActionUninstallFiles action;
  // CreateDirsList is read without Execute, so the order is checked while every folder still
  // exists.
  const auto list = action.CreateDirsList();
  auto at = [&](const std::string& path) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Path == path) return int(i);
    return -1;
  };
  // A child comes before its parent, so sub/deep/ is emptied before sub/ is tried.
  EXPECT_LT(at(dest + "sub/deep/"), at(dest + "sub/"));
  EXPECT_LT(at(dest + "sub/"), at(dest + "!Backup/"));
  EXPECT_EQ(list[size_t(at(dest))].Whole, true);
  EXPECT_FALSE(TSetupActionUninstallFiles::HoldsForeignFolders(dest));
  // The sandbox root, home, the account's home, opt and tmp all report foreign folders; a plain
  // destination and a product folder under opt do not.
  for (const std::string& folder : {Root(), Root("home/"), Root("home/ann/"), Root("opt/"), Root("tmp/")})
    EXPECT_TRUE(TSetupActionUninstallFiles::HoldsForeignFolders(folder)) << folder;
  EXPECT_FALSE(TSetupActionUninstallFiles::HoldsForeignFolders(Root("opt/ORVO/")));
}

// "Remove my settings" over what users keep: every entry that can go goes,
// whatever its name or kind; what stays is named and counted.
TEST_F(UninstallFilesTest, RemovingAProfileTakesEveryEntryAndNamesWhatStays) {
  struct Row {
    const char* what;
    // Each row makes one awkward entry inside the per-user profile and returns its path relative
    // to the profile.
    std::function<std::string(const std::string& profile)> make;  // the entry, relative
    bool stays;
  };
  const Row rows[] = {
      {"a backslash", [](const std::string& p) { WriteAll(p + "AC\\DC.m3u", "x"); return std::string("AC\\DC.m3u"); }, false},
      {"a folder with a backslash", [](const std::string& p) { WriteAll(p + "AC\\DC/x.m3u", "x"); return std::string("AC\\DC"); }, false},
      {"Latin-1", [](const std::string& p) { WriteAll(p + "caf\xe9.m3u", "x"); return std::string("caf\xe9.m3u"); }, false},
      {"a newline", [](const std::string& p) { WriteAll(p + "a\nb", "x"); return std::string("a\nb"); }, false},
      {"255 bytes", [](const std::string& p) { const std::string n(255, 'n'); WriteAll(p + n, "x"); return n; }, false},
      {"read-only", [](const std::string& p) { WriteAll(p + "ro.ini", "x"); fs::permissions(p + "ro.ini", fs::perms::owner_read); return std::string("ro.ini"); }, false},
      {"a FIFO", [](const std::string& p) { EXPECT_EQ(::mkfifo((p + "pipe").c_str(), 0600), 0); return std::string("pipe"); }, false},
      {"a socket", [](const std::string& p) { EXPECT_EQ(::mknod((p + "sock").c_str(), S_IFSOCK | 0600, 0), 0); return std::string("sock"); }, false},
      {"a link out", [this](const std::string& p) { WriteAll(Work("outside.txt"), "keep"); fs::create_symlink(Work("outside.txt"), p + "link"); return std::string("link"); }, false},
      {"300 folders deep", [](const std::string& p) {
         std::string rel;
         for (int i = 0; i < 300; ++i) rel += "d/";
         WriteAll(p + rel + "deep.m3u", "x");
         // This 300-level chain is the only row expected to stay; its top folder is what the row
         // returns.
         return std::string("d"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(Root());
    const std::string dest = Work("D/");
    fs::remove_all(Work("D"));
    Installed(dest);
    const std::string profile = Root("home/ann/.config/ORVO Player/");
    const std::string rel = row.make(profile);
    TSetup& setup = Uninstaller(dest, "");
    setup.Options().WriteString("Common", "RemoveContent", "1");
    TSetupActionUninstallFiles action;
    action.Execute();
    // symlink_status checks a link as itself rather than through its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(profile + rel)), row.stays);
    EXPECT_EQ(fs::exists(profile), row.stays);
    // FilesLeft is above zero exactly when the row expects something to stay.
    EXPECT_EQ(setup.FilesLeft() > 0, row.stays);
    const std::vector<std::string> left = setup.LeftBehind();
    if (row.stays) {
      ASSERT_FALSE(left.empty());
      EXPECT_NE(left[0].find(profile + rel), std::string::npos) << left[0];
    }
    // Only the link row creates this file; removing the link must leave its target's content
    // alone.
    if (fs::exists(Work("outside.txt"))) {
      EXPECT_EQ(ReadAll(Work("outside.txt")), "keep");
    }
    // Clears the kept chain so the next row starts from an empty profile.
    if (row.stays) fs::remove_all(profile);
  }
}

// The list of installed files: two names that differ in case are two files,
// and a count larger than the list is read as the list.
TEST_F(UninstallFilesTest, TheFileListKeepsCaseAndHoldsToItsLines) {
  const std::string dest = Work("D/");
  Installed(dest);
  WriteAll(dest + "readme.txt", "x");
  // Count claims two billion entries while only keys 0 and 1 exist; the list holds just those two
  // lines.
  TSetup& setup = MakeSetup("", {{"Uninstall.ini", "[Uninstall]\r\n0=ReadMe.txt\r\n1=readme.txt\r\nCount=2000000000\r\n"}}, "");
  setup.SetDestPath(dest);
  TSetupActionUninstallFiles action;
  // Names differing only in case give two entries, and Execute then removes both files.
  EXPECT_EQ(action.CreateFileList(), (std::vector<std::string>{dest + "ReadMe.txt", dest + "readme.txt"}));
  action.Execute();
  EXPECT_FALSE(fs::exists(dest + "ReadMe.txt"));
  EXPECT_FALSE(fs::exists(dest + "readme.txt"));
}

}  // namespace
