#include "QEL.Utils.FileSystem.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "QEL.Classes.StringList.h"
#include "QEL.SysUtils.h"
#include "QEL.Utils.Setup.h"
#include "TestSandbox.h"

namespace {

constexpr auto W = TQELPathStyle::psWindows;
constexpr auto P = TQELPathStyle::psPosix;

// ---------------------------------------------------------------------------
// Path text

TEST(PathText, NamesFoldersAndDelimiters) {
  struct Case {
    TQELPathStyle style;
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {
      {W, "C:\\x\\Uninstall.exe", "Uninstall.exe", "C:\\x\\"},
      {W, "C:file.txt", "file.txt", "C:"},
      {W, "a/b\\c", "c", "a/b\\"},
      {P, "/opt/ORVO/ORVO.exe", "ORVO.exe", "/opt/ORVO/"},
      {P, "/opt\\ORVO\\x", "x", "/opt\\ORVO\\"},
      {P, "a:b", "a:b", ""},
      {P, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qeExtractFileName(c.path, c.style), c.name) << c.path;
    EXPECT_EQ(qeExtractFilePath(c.path, c.style), c.folder) << c.path;
  }
  EXPECT_EQ(qeIncludeTrailingPathDelimiter("", W), "");
  EXPECT_EQ(qeIncludeTrailingPathDelimiter("C:\\x", W), "C:\\x\\");
  EXPECT_EQ(qeIncludeTrailingPathDelimiter("/opt/x", P), "/opt/x/");
  EXPECT_EQ(qeIncludeTrailingPathDelimiter("/opt/x\\", P), "/opt/x\\");
}

TEST(PathText, Extensions) {
  struct Case {
    TQELPathStyle style;
    const char* path;
    bool doubleExt;
    const char* ext;
  } cases[] = {
      {W, "C:\\My Music\\track 01", false, ""},  // a space follows the last dot
      {W, "C:\\My Music.v2\\track 01", false, ""},
      {W, "a.b\\c", false, ""},
      {P, "a.b/c", false, ""},
      {W, "Uninstall.exe", false, ".exe"},
      {W, "archive.tar.gz", false, ".gz"},
      {W, "archive.tar.gz", true, ".tar.gz"},
      {W, "archive tar.gz", true, ".gz"},
      {W, "x:y.lng", false, ".lng"},
      {W, "C:a", false, ""},
      {W, "name.", false, "."},
      {P, ".bashrc", false, ".bashrc"},
      {W, "https://host/dir.d/page.html?q=a.b", false, ".html"},
      {W, "https://host/page?q=a.b", false, ""},
      {W, "not-a-url?q=a.b", false, ".b"},
      {W, "C:\\x\\file.tar.gz?x", true, ".tar.gz?x"},  // not a URL: "?" is text
  };
  for (const auto& c : cases) EXPECT_EQ(qeExtractFileExt(c.path, c.doubleExt, c.style), c.ext) << c.path;

  EXPECT_EQ(qeChangeFileExt("C:\\x\\Uninstall.exe", ".dat", false, W), "C:\\x\\Uninstall.dat");
  EXPECT_EQ(qeChangeFileExt("/opt/x/Uninstall.exe", ".dat", false, P), "/opt/x/Uninstall.dat");
  EXPECT_EQ(qeChangeFileExt("/opt/x/README", ".txt"), "/opt/x/README.txt");
  EXPECT_EQ(qeChangeFileExt("a.tar.gz", ".zip", true), "a.zip");
  EXPECT_EQ(qeChangeFileExt("http://h/p.htm?x=1", ".html"), "http://h/p.html?x=1");
  EXPECT_EQ(qeChangeFileExt("http://h/p?x=1", ".html"), "http://h/p.html?x=1");
  EXPECT_EQ(qeExtractFileNameWithoutExt("/opt/x/ORVO.exe"), "ORVO");
  EXPECT_EQ(qeExtractFileNameWithoutExt("C:\\x\\ORVO", W), "ORVO");
  EXPECT_TRUE(qeIsURL("https://x"));
  EXPECT_TRUE(qeIsURL("file:\\\\x"));
  EXPECT_FALSE(qeIsURL("C:\\x"));
  EXPECT_FALSE(qeIsURL("mailto:a@b"));
  EXPECT_FALSE(qeIsURL("x:/\\y"));
}

TEST(PathText, MaskLists) {
  struct Case {
    const char* masks;
    const char* ext;
    bool in;
  } cases[] = {
      {"*.lng;", ".LNG", true}, {"*.lng", ".lng", false},      {"*.zip;*.bak;", ".bak", true},
      {"*.zip;*.bak;", ".ba", false}, {"*.", ".", false},       {"*.lng;", "", false},
      {"*.ÄÖ;", ".äö", true},    {"*.tar.gz;", ".tar.gz", true}, {"x.lng;", ".lng", false},
      {";;*.exe;", ".exe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qeIsExtInMaskList(c.masks, c.ext), c.in) << c.masks << " " << c.ext;
}

TEST(PathText, ValidateFileName) {
  struct Case {
    std::string name;
    char32_t replacement;
    std::string want;
  } cases[] = {
      {"  a<b>:c.  ", U'\0', "abc"},
      {"   ", U'\0', ""},
      {"", U'_', ""},
      {"a\"b\"", U'\0', "a'b'"},
      {"a/b\\c*d?e|f", U'_', "a_b_c_d_e_f"},
      {"tab\there\x01", U'\0', "tabhere"},
      {"...", U'\0', "."},
      {"..", U'\0', "."},
      {" .x. ", U'\0', ".x"},
      {"ключ<>", U'·', "ключ··"},
  };
  for (const auto& c : cases) EXPECT_EQ(qeValidateFileName(c.name, c.replacement), c.want) << c.name;
  EXPECT_EQ(qeValidateFileName(std::string(300, 'n')), std::string(260, 'n'));
  // A cut that ends on a space or dot does not leave it at the end.
  EXPECT_EQ(qeValidateFileName(std::string(258, 'n') + " .x"), std::string(258, 'n'));
  // Characters count in UTF-16 units: a pair is never split.
  std::string astral;
  for (int i = 0; i < 131; ++i) astral += "😀";
  EXPECT_EQ(qeValidateFileName(astral).size(), 130u * 4);
}

TEST(PathText, ValidatePath) {
  struct Case {
    TQELPathStyle style;
    const char* path;
    const char* want;
  } cases[] = {
      {W, "C:\\dir\\\\sub", "C:\\dir\\sub"},
      {W, "C:\\dir\\\\sub\\", "C:\\dir\\sub\\"},
      {W, "C:\\Program Files\\My<Player>\\", "C:\\Program Files\\MyPlayer\\"},
      {W, "C:/a/b", "C:\\ab"},  // "/" is dropped as forbidden
      {W, "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {W, "\\\\?\\C:\\x\\\\y", "C:\\x\\y"},
      {W, "rel\\ a \\", "rel\\a\\"},
      {P, "/opt//ORVO\\Plugins/", "/opt/ORVO/Plugins/"},
      {P, "/opt/../etc/passwd", "/opt/./etc/passwd"},
      {P, "/opt/My<Player>", "/opt/MyPlayer"},
      {P, "rel/x", "rel/x"},
      {P, "/", "/"},
      {P, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qeValidatePath(c.path, c.style), c.want) << c.path;
}

TEST(PathText, DrivesLastPartsAndLongPaths) {
  EXPECT_EQ(qeExtractFileDrive("C:\\x", W), "C:");
  EXPECT_EQ(qeExtractFileDrive("\\\\?\\D:\\x", W), "D:");
  EXPECT_EQ(qeExtractFileDrive("\\\\server\\share\\x", W), "\\\\server");
  EXPECT_EQ(qeExtractFileDrive("\\\\server", W), "\\\\server");
  EXPECT_EQ(qeExtractFileDrive("x\\y", W), "");
  EXPECT_EQ(qeExtractFileDrive("C:\\x", P), "");

  EXPECT_EQ(qeExtractLastPathParts("C:\\Users\\Ann\\", 1, W), "Ann");
  EXPECT_EQ(qeExtractLastPathParts("C:\\Users\\Ann\\", 2, W), "Users\\Ann");
  EXPECT_EQ(qeExtractLastPathParts("/home/ann/", 1), "ann");
  EXPECT_EQ(qeExtractLastPathParts("/home/ann/", 5), "home/ann");
  EXPECT_EQ(qeExtractLastPathParts("", 1), "");

  std::string longPath = "C:\\" + std::string(297, 'x');
  EXPECT_EQ(qeLongPath(longPath, W), "\\\\?\\" + longPath);
  std::string unc = "\\\\server\\share\\" + std::string(286, 'y');
  EXPECT_EQ(qeLongPath(unc, W), "\\\\?\\UNC\\server\\share\\" + std::string(286, 'y'));
  EXPECT_EQ(qeLongPath("C:\\short", W), "C:\\short");
  std::string prefixed = "\\\\?\\" + longPath;
  EXPECT_EQ(qeLongPath(prefixed, W), prefixed);
  EXPECT_EQ(qeLongPath(std::string(259, 'z'), W), std::string(259, 'z'));
  EXPECT_EQ(qeLongPath("a\\b/c", P), "a/b/c");
}

TEST(PathText, LogicalOrder) {
  std::vector<std::string> names = {"dir10", "Dir2", "dir1", "dir02", "a", "10", "9", "b1c10", "b1c9", "B"};
  std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return qeCompareLogical(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "a", "B", "b1c9", "b1c10", "dir1", "dir02", "Dir2", "dir10"}));
  EXPECT_EQ(qeCompareLogical("x", "x"), 0);
  EXPECT_EQ(qeCompareLogical("99999999999999999999999", "100000000000000000000000"), -1);
}

// ---------------------------------------------------------------------------
// Files and folders

class FileSystemTest : public TestSandbox {
protected:
  // a/ with files and nested folders in a known shape.
  void MakeTree() {
    WriteText(Work("t/top.txt"), "1");
    WriteText(Work("t/top.lng"), "2");
    WriteText(Work("t/sub/mid.txt"), "3");
    WriteText(Work("t/sub/deep/low.txt"), "4");
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(FileSystemTest, AttributesExistenceAndSize) {
  WriteText(Work("f.bin"), std::string(1234, 'x'));
  EXPECT_TRUE(qeFileExists(Work("f.bin")));
  EXPECT_FALSE(qeDirectoryExists(Work("f.bin")));
  EXPECT_TRUE(qeDirectoryExists(Work()));
  EXPECT_TRUE(qeDirectoryExists(Work().substr(0, Work().size() - 1)));
  EXPECT_FALSE(qeFileExists(Work()));
  EXPECT_EQ(qeFileGetAttr(""), -1);
  EXPECT_EQ(qeFileGetAttr(Work("none")), -1);
  EXPECT_EQ(qeFileSize(Work("f.bin")), 1234u);
  EXPECT_EQ(qeFileSize(Work("none")), 0u);
  EXPECT_TRUE(qeFileSetAttr(Work("f.bin"), platform::attr::ReadOnly));
  EXPECT_TRUE(qeFileGetAttr(Work("f.bin")) & platform::attr::ReadOnly);
  EXPECT_TRUE(qeFileSetAttr(Work("f.bin"), 0));
  EXPECT_FALSE(qeFileGetAttr(Work("f.bin")) & platform::attr::ReadOnly);
  // "\" is a delimiter for the helpers too.
  std::string back = Work("f.bin");
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_TRUE(qeFileExists(back));
}

TEST_F(FileSystemTest, ForceDirectoriesAndExpand) {
  EXPECT_FALSE(qeForceDirectories(""));
  EXPECT_TRUE(qeForceDirectories(Work("x\\y/z/")));
  EXPECT_TRUE(qeDirectoryExists(Work("x/y/z")));
  EXPECT_TRUE(qeForceFileDirectories(Work("p/q/file.txt")));
  EXPECT_TRUE(qeDirectoryExists(Work("p/q/")));
  EXPECT_FALSE(qeFileExists(Work("p/q/file.txt")));
  WriteText(Work("blocker"), "");
  EXPECT_FALSE(qeForceDirectories(Work("blocker/sub")));

  EXPECT_EQ(qeExpandFileName("/opt/a/../b/./c/"), "/opt/b/c/");
  EXPECT_EQ(qeExpandFileName("/opt\\a\\..\\b"), "/opt/b");
  EXPECT_EQ(qeExpandFileName("relative/path"), "relative/path");
  EXPECT_EQ(qeExpandFileName("/../.."), "/");
  ASSERT_TRUE(qeSetCurrentDir(Work()));
  EXPECT_EQ(qeGetCurrentDir(), Work());
  EXPECT_EQ(qeExpandFileName("./a/../b"), Work("b"));
  EXPECT_FALSE(qeSetCurrentDir(Work("none")));
}

TEST_F(FileSystemTest, TempPathAndNames) {
  std::string t = qeGetTempPath();
  EXPECT_EQ(t.back(), '/');
  std::string f = qeGetTempFileName("delete");
  EXPECT_EQ(qeExtractFilePath(f), t);
  EXPECT_EQ(qeExtractFileName(f).substr(0, 3), "del");
  EXPECT_TRUE(qeFileExists(f));
  EXPECT_EQ(qeFileSize(f), 0u);
  chmod(t.c_str(), 0755);  // open to others: not used, a fresh private folder serves
  const std::string fresh = qeGetTempPath();
  EXPECT_NE(fresh, t);
  EXPECT_EQ(fresh.rfind(t.substr(0, t.size() - 1) + "-", 0), 0u) << fresh;
  // No folder can be made at all: the message names the usual folder.
  const std::string base = qeExtractFilePath(t.substr(0, t.size() - 1));
  std::filesystem::rename(base, base.substr(0, base.size() - 1) + ".away");
  WriteText(base.substr(0, base.size() - 1), "a file where the base was");
  try {
    qeGetTempPath();
    ADD_FAILURE();
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find("The temporary folder \"" + t + "\" cannot be used."), std::string::npos)
        << e.Message();
  }
  EXPECT_THROW(qeGetTempFileName("x"), EOSError);
  std::filesystem::remove(base.substr(0, base.size() - 1));
  std::filesystem::rename(base.substr(0, base.size() - 1) + ".away", base);
}

TEST_F(FileSystemTest, EnumFilesReportsDeeperFoldersFirst) {
  MakeTree();
  std::vector<std::string> files;
  qeEnumFiles(Work("t"), "", true, files);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], Work("t/sub/deep/low.txt"));
  EXPECT_EQ(files[1], Work("t/sub/mid.txt"));
  EXPECT_EQ(Sorted({files[2], files[3]}), Sorted({Work("t/top.txt"), Work("t/top.lng")}));
  files.clear();
  qeEnumFiles(Work("t/"), "*.lng;", false, files);
  EXPECT_EQ(files, std::vector<std::string>{Work("t/top.lng")});
  files.clear();
  qeEnumFiles(Work("missing"), "", true, files);
  EXPECT_TRUE(files.empty());
}

TEST_F(FileSystemTest, FindFiltersKindsMasksAndSpecialEntries) {
  MakeTree();
  ASSERT_EQ(mkfifo(Work("t/pipe.txt").c_str(), 0600), 0);
  std::vector<std::string> all, folders, lng;
  for (auto i = qeFindFirst(Work("t"), "", fkAll); i; qeFindNext(i)) all.push_back(i->FileName);
  for (auto i = qeFindFirst(Work("t"), "", fkFolder); i; qeFindNext(i)) {
    EXPECT_EQ(i->Kind, fkFolder);
    EXPECT_EQ(i->Path, Work("t/"));
    folders.push_back(i->FileName);
  }
  for (auto i = qeFindFirst(Work("t"), "*.LNG;", fkAll); i; qeFindNext(i)) lng.push_back(i->FileName);
  EXPECT_EQ(Sorted(all), (std::vector<std::string>{"sub", "top.lng", "top.txt"}));
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
  EXPECT_EQ(Sorted(lng), (std::vector<std::string>{"sub", "top.lng"}));  // masks apply to files only
  EXPECT_EQ(qeFindFirst(Work("t/sub/deep"), "*.zip;", fkFile), nullptr);
  EXPECT_EQ(qeFindFirst(Work("none"), "", fkAll), nullptr);
  auto info = qeFindFirst(Work("t/sub/deep"), "", fkAll);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FullName(), Work("t/sub/deep/low.txt"));
  EXPECT_EQ(info->FindData.info.size, 1u);
  EXPECT_FALSE(qeFindNext(info));
  EXPECT_EQ(info, nullptr);
}

TEST_F(FileSystemTest, SearchListsFilesThenSubfoldersInLogicalOrder) {
  for (const char* d : {"dir10", "dir2", "Dir1"}) WriteText(Work(std::string("s/") + d + "/f.txt"), "");
  WriteText(Work("s/dir2/inner/g.txt"), "");
  WriteText(Work("s/root.txt"), "");
  WriteText(Work("s/!Backup/old.zip"), "");
  std::vector<std::string> list;
  TQELSearch search(list);
  search.SetRoot(Work("s"));
  EXPECT_EQ(search.Root(), Work("s/"));
  search.OnFolder = [&](TQELSearch&, const std::string& folder, bool& allow) {
    if (folder.rfind(Work("s/!Backup/"), 0) == 0) allow = false;
  };
  search.Start(true);
  EXPECT_EQ(list, (std::vector<std::string>{Work("s/root.txt"), Work("s/Dir1/f.txt"), Work("s/dir2/f.txt"),
                                            Work("s/dir2/inner/g.txt"), Work("s/dir10/f.txt")}));
  // Not recursive: the root's files only.
  list.clear();
  search.Start(false);
  EXPECT_EQ(list, std::vector<std::string>{Work("s/root.txt")});
  // A search that starts inside a refused folder finds nothing.
  list.clear();
  search.SetRoot(Work("s/!Backup"));
  search.Start(true);
  EXPECT_TRUE(list.empty());
  // An abort raised by a callback ends the search quietly.
  std::vector<std::string> some;
  TQELSearch aborting([&](const std::string& f) {
    some.push_back(f);
    if (some.size() == 2) throw EAbort();
  });
  aborting.SetRoot(Work("s"));
  EXPECT_NO_THROW(aborting.Start(true));
  EXPECT_FALSE(aborting.Active);
  EXPECT_EQ(some.size(), 2u);
  // Other exceptions reach the caller.
  TQELSearch failing([](const std::string&) { throw Exception("boom"); });
  failing.SetRoot(Work("s"));
  EXPECT_THROW(failing.Start(true), Exception);
}

TEST_F(FileSystemTest, SearchOverEmptyFoldersAndLinksOutOfTheTree) {
  std::filesystem::create_directories(Work("e/a/b"));
  std::filesystem::create_directories(Work("e/c"));
  WriteText(Work("outside/secret.txt"), "");
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("e/c/link").c_str()), 0);
  std::vector<std::string> list;
  TQELSearch search(list);
  search.SetRoot(Work("e"));
  search.Start(true);
  // The link is reported as an entry; nothing behind it is.
  EXPECT_EQ(list, std::vector<std::string>{Work("e/c/link")});
  list.clear();
  qeEnumFiles(Work("e"), "", true, list);
  EXPECT_EQ(list, std::vector<std::string>{Work("e/c/link")});
  // The same into string lists, which keep what they held.
  TQELStringList strings;
  strings.Add("kept");
  TQELSearch intoStrings(strings);
  intoStrings.SetRoot(Work("e"));
  intoStrings.Start(true);
  qeEnumFiles(Work("e"), "", true, strings);
  EXPECT_EQ(strings.Text(), "kept\r\n" + Work("e/c/link") + "\r\n" + Work("e/c/link") + "\r\n");
}

TEST_F(FileSystemTest, CopyDirectory) {
  MakeTree();
  EXPECT_TRUE(qeCopyDirectory(Work("t"), Work("copy"), "", true));
  EXPECT_EQ(ReadText(Work("copy/sub/deep/low.txt")), "4");
  EXPECT_EQ(ReadText(Work("copy/top.lng")), "2");
  EXPECT_TRUE(qeCopyDirectory(Work("t"), Work("flat"), "*.lng;", false));
  EXPECT_TRUE(qeFileExists(Work("flat/top.lng")));
  EXPECT_FALSE(qeFileExists(Work("flat/top.txt")));
  EXPECT_FALSE(qeDirectoryExists(Work("flat/sub")));
  EXPECT_FALSE(qeCopyDirectory(Work("none"), Work("x"), "", true));
  std::filesystem::create_directories(Work("empty"));
  EXPECT_TRUE(qeCopyDirectory(Work("empty"), Work("empty-copy"), "", true));
  EXPECT_FALSE(qeDirectoryExists(Work("empty-copy")));
  // A read-only file at the target stops the copy.
  WriteText(Work("ro/top.txt"), "keep");
  qeFileSetAttr(Work("ro/top.txt"), platform::attr::ReadOnly);
  EXPECT_FALSE(qeCopyDirectory(Work("t"), Work("ro"), "*.txt;", false));
  EXPECT_EQ(ReadText(Work("ro/top.txt")), "keep");
}

TEST_F(FileSystemTest, DeleteDirectoryStopsAtReadOnlyFilesSetupDeleteFileDoesNot) {
  MakeTree();
  std::string ro = Work("t/sub/deep/low.txt");
  ASSERT_TRUE(qeFileSetAttr(ro, platform::attr::ReadOnly));
  EXPECT_FALSE(qeDeleteDirectory(Work("t"), true));
  EXPECT_TRUE(qeFileExists(ro));
  EXPECT_TRUE(qeDirectoryExists(Work("t/sub/deep")));
  SetupDeleteFile(ro);
  EXPECT_FALSE(qeFileExists(ro));
  EXPECT_TRUE(qeDeleteDirectory(Work("t"), true));
  EXPECT_FALSE(qeDirectoryExists(Work("t")));
  EXPECT_FALSE(qeDeleteDirectory("", true));
}

TEST_F(FileSystemTest, DeleteDirectoryNonRecursiveAndSpecialEntries) {
  MakeTree();
  EXPECT_FALSE(qeDeleteDirectory(Work("t"), false));  // the subfolder stays, so does t
  EXPECT_FALSE(qeFileExists(Work("t/top.txt")));
  EXPECT_TRUE(qeFileExists(Work("t/sub/mid.txt")));
  std::filesystem::create_directories(Work("f"));
  ASSERT_EQ(mkfifo(Work("f/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(qeDeleteDirectory(Work("f"), true));  // never sees the special entry
  EXPECT_TRUE(Exists(Work("f/pipe")));
}

TEST_F(FileSystemTest, DeleteDirectoryNeverFollowsLinks) {
  WriteText(Work("outside/keep.txt"), "keep");
  WriteText(Work("tree/own.txt"), "x");
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(Work("outside/keep.txt").c_str(), Work("tree/filelink").c_str()), 0);
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("rootlink").c_str()), 0);
  EXPECT_FALSE(qeDeleteDirectory(Work("rootlink"), true));
  EXPECT_FALSE(qeDeleteDirectory(Work("rootlink/"), true));
  EXPECT_TRUE(qeDeleteDirectory(Work("tree"), true));
  EXPECT_FALSE(Exists(Work("tree")));
  EXPECT_EQ(ReadText(Work("outside/keep.txt")), "keep");
}

// Links planted in a tree being copied into or deleted, or swapped in after
// a deletion list was made: nothing outside the tree is written or deleted.
TEST_F(FileSystemTest, LinksInTreesStopCopiesAndAreNeverEntered) {
  MakeTree();
  const auto outside = [&] {
    std::vector<std::string> list;
    qeEnumFiles(Work("outside"), "", true, list);
    std::sort(list.begin(), list.end());
    std::string s;
    for (const auto& f : list) s += f + "=" + ReadText(f) + ";";
    return s;
  };
  WriteText(Work("outside/deep/low.txt"), "precious");
  WriteText(Work("outside/mid.txt"), "precious");
  const std::string before = outside();

  // A copy whose target tree holds a link where a subfolder goes fails.
  std::filesystem::create_directories(Work("copy"));
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("copy/sub").c_str()), 0);
  errno = 0;
  EXPECT_FALSE(qeCopyDirectory(Work("t"), Work("copy"), "", true));
  EXPECT_EQ(errno, ELOOP);
  // And one whose source holds a link copies the link, not what it leads to.
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("t/escape").c_str()), 0);
  EXPECT_TRUE(qeCopyDirectory(Work("t"), Work("copy2"), "", true));
  EXPECT_TRUE(std::filesystem::is_symlink(Work("copy2/escape")));
  EXPECT_EQ(outside(), before);

  // A deletion list made from the tree, then a folder of it swapped for a
  // link to a tree of the same shape: the entries lead through the link and
  // are refused.
  std::vector<std::string> list;
  qeEnumFiles(Work("t"), "", true, list);
  std::filesystem::remove_all(Work("t/sub"));
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("t/sub").c_str()), 0);
  for (const std::string& file : list) {
    SetupDeleteFile(file);
    qeDeleteFile(file);
  }
  EXPECT_EQ(outside(), before);
  // Deleting the tree removes the link as an entry.
  EXPECT_TRUE(qeDeleteDirectory(Work("t"), true));
  EXPECT_FALSE(Exists(Work("t")));
  EXPECT_EQ(outside(), before);
}

TEST_F(FileSystemTest, CopyMoveDeleteFiles) {
  WriteText(Work("a.txt"), "A");
  EXPECT_TRUE(qeCopyFile(Work("a.txt"), Work("b.txt"), true));
  EXPECT_FALSE(qeCopyFile(Work("a.txt"), Work("b.txt"), true));
  EXPECT_TRUE(qeCopyFile(Work("a.txt"), Work("b.txt"), false));
  EXPECT_FALSE(qeMoveFile(Work("a.txt"), Work("b.txt")));
  EXPECT_TRUE(qeMoveFile(Work("a.txt"), Work("c.txt")));
  EXPECT_TRUE(qeDeleteFile(Work("c.txt")));
  EXPECT_FALSE(qeDeleteFile(Work("c.txt")));
  EXPECT_FALSE(qeDeleteFile(Work()));
  std::filesystem::create_directories(Work("d/e"));
  EXPECT_FALSE(qeRemoveDir(Work("d")));
  EXPECT_TRUE(qeRemoveDir(Work("d/e/")));
  EXPECT_TRUE(qeRemoveDir(Work("d")));
}

TEST_F(FileSystemTest, SelfFileName) {
  EXPECT_EQ(qeExtractFileName(qeSelfFileName()), "support_tests");
  EXPECT_EQ(qeSelfPath() + "support_tests", qeSelfFileName());
}

}  // namespace
