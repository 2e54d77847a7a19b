#include "Setup.Product.ORVO.Actions.Uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "RealSetup.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

class UninstallFilesTest : public RealSetupTest {
protected:
  // An installation to remove: two logged files (one in a subfolder), the
  // user's own file, a backup archive, a portable profile, a user's profile.
  void Installed(const std::string& dest) {
    for (const char* f : {"ReadMe.txt", "sub/deep/a.txt", "notes.txt", "!Backup/z.zip", "Profile/p.ini"})
      WriteAll(dest + f, "x");
    WriteAll(dest + "ORVO.ini", "[System]\r\nUserMode=1\r\n");
    WriteAll(Root("etc/passwd"), "ann:x:1000:1000::/home/ann:/bin/bash\n");
    WriteAll(Root("home/ann/.config/ORVO Player/settings.ini"), "x");
  }
  TSetup& Uninstaller(const std::string& dest, const std::string& params) {
    TSetup& setup = MakeSetup("", {{"Uninstall.ini", "[Uninstall]\r\n0=ReadMe.txt\r\n1=sub/deep/a.txt\r\nCount=2\r\n"}},
                              params);
    setup.SetDestPath(dest);
    return setup;
  }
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
    if (*c.backups) setup.Options().WriteString("Common", "RemoveBackups", c.backups);
    if (*c.content) setup.Options().WriteString("Common", "RemoveContent", c.content);
    TSetupActionUninstallFiles action;
    action.Execute();
    V left = Left(dest);
    if (c.home) std::erase_if(left, [](const std::string& f) { return f.rfind(".config/", 0) == 0 && f != ".config/"; });
    EXPECT_EQ(left, c.left);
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
  const auto list = action.CreateDirsList();
  auto at = [&](const std::string& path) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Path == path) return int(i);
    return -1;
  };
  EXPECT_LT(at(dest + "sub/deep/"), at(dest + "sub/"));
  EXPECT_LT(at(dest + "sub/"), at(dest + "!Backup/"));
  EXPECT_EQ(list[size_t(at(dest))].Whole, true);
  EXPECT_FALSE(TSetupActionUninstallFiles::HoldsForeignFolders(dest));
  for (const std::string& folder : {Root(), Root("home/"), Root("home/ann/"), Root("opt/"), Root("tmp/")})
    EXPECT_TRUE(TSetupActionUninstallFiles::HoldsForeignFolders(folder)) << folder;
  EXPECT_FALSE(TSetupActionUninstallFiles::HoldsForeignFolders(Root("opt/ORVO/")));
}

}  // namespace
