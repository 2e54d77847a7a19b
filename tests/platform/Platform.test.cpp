/*
 * Exercises the platform layer inside a sandbox fixture: a settings store kept as folders under
 * var/lib/setup/registry, each key holding a .values file; file operations that refuse links,
 * FIFOs and devices; prepared copies, folder locks, temporary folders and leftovers; accounts from
 * the sandbox passwd file; pending deletions; process starting with output capture, per-account
 * runs and a spawn service; desktop links; and version, GUID and window helpers. Paths come from
 * the TestSandbox helpers, and the expected values show system locations mapped under the sandbox
 * root. Tests that change owners with chown skip unless run as root.
 */
#include "Platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "MainThreadQueue.h"
#include "Platform.Spawn.h"
#include "TestSandbox.h"

using namespace platform;

namespace {

// Adds nothing to TestSandbox; it only names the fixture these tests share.
class PlatformTest : public TestSandbox {};

// Uses lstat, so for a link it reports the link's own type and mode, not those of its target.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// ---------------------------------------------------------------------------
// Settings store

TEST_F(PlatformTest, EscapingRoundTripsAnyText) {
  // Each case holds something the values format could misread: an equals sign, line breaks, edge
  // spaces, section and comment markers, a NUL byte (kept by giving the length 10), control bytes,
  // non-ASCII text, and text that already looks like an escape.
  const std::string cases[] = {"",          "plain",       "a=b=c",        "  leading and trailing  ",
                               "back\\slash\\", "line1\nline2\r\n", "\ttab",       "[not a section",
                               ";not a comment", "#hash",     std::string("nul\0inside", 10), "\x01\x7f",
                               "Ünïcödé ключ", "\\x41",     "%25 percent"};
  for (const auto& text : cases) {
    std::string escaped = RegEscape(text), back;
    // An escaped value must stay on one line and hold no bare '=', so the first unescaped '=' on a
    // line splits name from value. The loop skips the character after each backslash.
    EXPECT_EQ(escaped.find('\n'), std::string::npos) << text;
    for (size_t i = 0; i < escaped.size(); ++i)
      if (escaped[i] == '\\') ++i;
      else EXPECT_NE(escaped[i], '=') << escaped;
    ASSERT_TRUE(RegUnescape(escaped, back)) << escaped;
    EXPECT_EQ(back, text);
  }
  std::string out;
  // A trailing backslash, a hex escape with non-hex digits and an unknown escape letter are all
  // rejected rather than passed through.
  EXPECT_FALSE(RegUnescape("dangling\\", out));
  EXPECT_FALSE(RegUnescape("bad\\xZZ", out));
  EXPECT_FALSE(RegUnescape("what\\q", out));
}

TEST_F(PlatformTest, ValuesFileKeepsOrderOfFirstSetAndExactFormat) {
  auto key = RegCreate(RegRoot::LocalMachine, RegView::Default, "Software\\Vendor\\Product");
  ASSERT_TRUE(key);
  // The braces fill type, text and dword in that order. Strings carry their text and DWord values
  // carry their number.
  ASSERT_TRUE(key->Write("Name", {RegType::String, "My Player", 0}));
  ASSERT_TRUE(key->Write("Count", {RegType::DWord, "", 42}));
  ASSERT_TRUE(key->Write("Odd=Name", {RegType::String, " x\ny\\", 0}));
  ASSERT_TRUE(key->Write("NAME", {RegType::String, "Renamed", 0}));  // same value, any case
  // A key made under LocalMachine with the Default view lands in the HKLM32 folder, one folder per
  // key part. The expected text shows the NAME write replacing Name in place, keeping its first
  // spelling and position. It also shows the escapes: a leading space as \x20, a line break as \n,
  // a backslash doubled, and the '=' in a name escaped.
  std::string file = Root("var/lib/setup/registry/HKLM32/Software/Vendor/Product/.values");
  EXPECT_EQ(ReadText(file),
            "[Values]\nName=REG_SZ:Renamed\nCount=REG_DWORD:42\nOdd\\=Name=REG_SZ:\\x20x\\ny\\\\\n");
  // Nothing but the values file is left in the key folder (temp files renamed away).
  int entries = 0;
  // Counts every entry, so a temporary file left beside .values would fail the test.
  for (auto& e : std::filesystem::directory_iterator(Root("var/lib/setup/registry/HKLM32/Software/Vendor/Product"))) {
    ++entries;
    EXPECT_EQ(e.path().filename(), ".values");
  }
  EXPECT_EQ(entries, 1);

  RegValue v;
  // Names are matched without regard to case and in their unescaped form.
  ASSERT_TRUE(key->Read("odd=name", v));
  EXPECT_EQ(v.type, RegType::String);
  EXPECT_EQ(v.text, " x\ny\\");
  ASSERT_TRUE(key->Read("COUNT", v));
  EXPECT_EQ(v.type, RegType::DWord);
  EXPECT_EQ(v.dword, 42u);
  std::vector<std::string> names;
  ASSERT_TRUE(key->ValueNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Count", "Odd=Name"}));
  EXPECT_FALSE(key->Read("Missing", v));
  // A missing value is reported through errno as ENOENT.
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformTest, KeysAreFoundWithoutRegardToCaseAndKeepTheirSpelling) {
  // Created under the Default view and opened below under View32; both reach the same HKLM32 tree.
  ASSERT_TRUE(RegCreate(RegRoot::LocalMachine, RegView::Default, "Software/ÄÖÜ Straße"));
  auto key = RegOpen(RegRoot::LocalMachine, RegView::View32, "SOFTWARE\\äöü STRASSE", false);
  // Simple case folding does not turn ß into ss: a different key.
  EXPECT_FALSE(key);
  key = RegOpen(RegRoot::LocalMachine, RegView::View32, "software\\äöü straße", false);
  ASSERT_TRUE(key);
  auto parent = RegOpen(RegRoot::LocalMachine, RegView::Default, "SOFTWARE", false);
  std::vector<std::string> subs;
  // SubKeys lists the spelling of the first create, not the spelling used to open the key.
  ASSERT_TRUE(parent->SubKeys(subs));
  EXPECT_EQ(subs, std::vector<std::string>{"ÄÖÜ Straße"});
  // A second create under another spelling opens the same key.
  ASSERT_TRUE(RegCreate(RegRoot::LocalMachine, RegView::Default, "software/äöü straße/Sub"));
  // The count stays 1: the lowercase path found the existing folder instead of making a sibling.
  ASSERT_TRUE(parent->SubKeys(subs));
  EXPECT_EQ(subs.size(), 1u);
}

TEST_F(PlatformTest, ViewsAndRootsAreSeparateTrees) {
  // Each root and view has its own top folder: View64 under LocalMachine is HKLM64, Users is HKU
  // and CurrentUser is HKCU, so a key in one is absent from the others.
  ASSERT_TRUE(RegCreate(RegRoot::LocalMachine, RegView::View64, "K"));
  EXPECT_FALSE(RegOpen(RegRoot::LocalMachine, RegView::View32, "K", false));
  EXPECT_TRUE(RegOpen(RegRoot::LocalMachine, RegView::View64, "K", false));
  ASSERT_TRUE(RegCreate(RegRoot::Users, RegView::Default, "K"));
  ASSERT_TRUE(RegCreate(RegRoot::CurrentUser, RegView::Default, "K"));
  for (const char* sub : {"HKLM64/K", "HKU/K", "HKCU/K"})
    EXPECT_TRUE(std::filesystem::is_directory(Root("var/lib/setup/registry/") + sub)) << sub;
}

TEST_F(PlatformTest, KeyNamesThatAreNotFileNamesAreEncoded) {
  // None of these names can stand unchanged as a folder name: the dot entries, the values file's
  // own name, a percent sign and a control byte. SubKeys must still give back the original text.
  for (const char* name : {".values", "..", ".", "100%", "a\x01z"}) {
    auto key = RegCreate(RegRoot::CurrentUser, RegView::Default, std::string("P\\") + name);
    ASSERT_TRUE(key) << name;
    ASSERT_TRUE(key->Write("v", {RegType::String, name, 0}));
  }
  auto parent = RegOpen(RegRoot::CurrentUser, RegView::Default, "P", false);
  std::vector<std::string> subs;
  ASSERT_TRUE(parent->SubKeys(subs));
  EXPECT_EQ(subs, (std::vector<std::string>{".", "..", ".values", "100%", "a\x01z"}));
  RegValue v;
  // Open("..") reaches the child key named "..", not the parent, as its value shows.
  ASSERT_TRUE(parent->Open("..", false)->Read("v", v));
  EXPECT_EQ(v.text, "..");
  // The store never left its folder.
  EXPECT_FALSE(Exists(Root("var/lib/setup/registry/v")));
}

TEST_F(PlatformTest, DeletingKeys) {
  auto key = RegCreate(RegRoot::LocalMachine, RegView::Default, "A\\B");
  ASSERT_TRUE(key);
  // A key that has subkeys is not deleted, and errno says ENOTEMPTY.
  EXPECT_FALSE(RegDelete(RegRoot::LocalMachine, RegView::Default, "A"));
  EXPECT_EQ(errno, ENOTEMPTY);
  // Delete matches without regard to case, as open does.
  EXPECT_TRUE(RegDelete(RegRoot::LocalMachine, RegView::Default, "a\\b"));
  // A handle to a deleted key writes nothing and does not bring it back.
  EXPECT_FALSE(key->Write("x", {RegType::String, "y", 0}));
  EXPECT_FALSE(RegOpen(RegRoot::LocalMachine, RegView::Default, "A\\B", false));
  // An empty key path is refused; A is deleted normally once B is gone.
  EXPECT_FALSE(RegDelete(RegRoot::LocalMachine, RegView::Default, ""));
  EXPECT_TRUE(RegDelete(RegRoot::LocalMachine, RegView::Default, "A"));
}

// Key folders and values files are never reached through a link: a link in
// the store is not a key, and nothing behind it is read, written or deleted.
// What root loads as code: only files no other account could have changed.
TEST_F(PlatformTest, OnlyRootCanChangeWhatRootLoads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string lib = Work("System/menu.dll");
  WriteText(lib, "code");
  // The folders on the sandbox path are made 0755, so the starting state passes with no group or
  // other write access anywhere on the way.
  for (const std::string& f : {Dir(), Work(), Work("System")}) chmod(f.c_str(), 0755);
  chmod(lib.c_str(), 0644);
  EXPECT_TRUE(OnlyRootCanChange(lib));
  // Each case spoils one property and then restores it, and the result must flip both ways, so
  // each property alone decides the answer. 4321 is used throughout as an account other than root.
  struct Case {
    const char* what;
    std::function<void()> spoil, restore;
  } cases[] = {
      {"the file is writable by others", [&] { chmod(lib.c_str(), 0666); }, [&] { chmod(lib.c_str(), 0644); }},
      {"the file belongs to a user", [&] { (void)chown(lib.c_str(), 4321, 0); }, [&] { (void)chown(lib.c_str(), 0, 0); }},
      {"a folder is writable by its group", [&] { chmod(Work("System").c_str(), 0775); },
       [&] { chmod(Work("System").c_str(), 0755); }},
      {"a folder belongs to a user", [&] { (void)chown(Work().c_str(), 4321, 0); }, [&] { (void)chown(Work().c_str(), 0, 0); }},
  };
  for (const Case& c : cases) {
    c.spoil();
    EXPECT_FALSE(OnlyRootCanChange(lib)) << c.what;
    c.restore();
    EXPECT_TRUE(OnlyRootCanChange(lib)) << c.what;
  }
  // A link only root could have made is followed (/bin -> usr/bin); one of
  // another account's is not, nor one in a folder others can write.
  ASSERT_EQ(symlink(Work("System").c_str(), Work("Linked").c_str()), 0);
  // Linked is a link made by root in root-owned folders, so it is followed.
  EXPECT_TRUE(OnlyRootCanChange(Work("Linked/menu.dll")));
  // lchown changes the owner of the link itself, not its target, so only the link now belongs to
  // another account.
  ASSERT_EQ(lchown(Work("Linked").c_str(), 4321, 4321), 0);
  EXPECT_FALSE(OnlyRootCanChange(Work("Linked/menu.dll")));
  // A relative link resolves from its own folder, here from System back to menu.dll.
  ASSERT_EQ(symlink("../System/menu.dll", Work("System/relative.dll").c_str()), 0);
  EXPECT_TRUE(OnlyRootCanChange(Work("System/relative.dll")));
  // Once its folder is writable by everyone, the link could be swapped, so it is no longer
  // followed.
  chmod(Work("System").c_str(), 0777);
  EXPECT_FALSE(OnlyRootCanChange(Work("System/relative.dll")));
  chmod(Work("System").c_str(), 0755);
  EXPECT_FALSE(OnlyRootCanChange(Work("System")));  // a folder is no file
  // A relative path is refused outright.
  EXPECT_FALSE(OnlyRootCanChange("relative/menu.dll"));
}

// Root starts only programs no other account can change, and runs the file
// it checked; a script's interpreter must pass too, and the script still
// knows its own path. What is refused is listed, never run.
TEST_F(PlatformTest, RootStartsOnlyWhatNoOtherAccountCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const std::string& f : {Dir(), Work()}) chmod(f.c_str(), 0755);
  const std::string marker = Work("ran");
  auto script = [&](const std::string& path, const std::string& interpreter) {
    // The script appends its $0 to the marker, so the test sees which path it ran under.
    WriteText(path, "#!" + interpreter + "\necho \"$0\" >> " + marker + "\n");
    chmod(path.c_str(), 0755);
  };
  mkdir(Work("root").c_str(), 0755);
  mkdir(Work("user").c_str(), 0755);
  // The user folder belongs to another account, so that account could change the planted script.
  ASSERT_EQ(chown(Work("user").c_str(), 4321, 4321), 0);
  mkdir(Work("bin").c_str(), 0755);
  // A root-owned copy of dash in a root-owned folder serves as an interpreter at an unusual path.
  WriteText(Work("bin/sh"), ReadText("/usr/bin/dash"));
  chmod(Work("bin/sh").c_str(), 0755);
  script(Work("root/good"), "/bin/sh");
  script(Work("user/planted"), "/bin/sh");
  script(Work("root/strange-interpreter"), Work("bin/sh"));
  struct Row {
    std::string program;
    bool starts;
    std::string refused;  // what ProgramsNotStarted then names
  } rows[] = {
      {Work("root/good"), true, ""},
      {Work("user/planted"), false, Work("user/planted")},
      {Work("root/strange-interpreter"), true, ""},
  };
  for (const Row& row : rows) {
    // The marker is removed first, so a run from an earlier row cannot satisfy the check.
    unlink(marker.c_str());
    Process p;
    const bool started = p.Start({row.program});
    EXPECT_EQ(started, row.starts) << row.program;
    if (started) {
      // A negative timeout is used throughout to wait until the child ends.
      p.Wait(std::chrono::milliseconds(-1));
      EXPECT_EQ(p.ExitCode(), 0) << row.program;
      EXPECT_EQ(ReadText(marker), row.program + "\n");
    } else {
      // A refusal sets kErrChangeableByOthers, leaves no marker, and adds the program to
      // ProgramsNotStarted.
      EXPECT_EQ(errno, kErrChangeableByOthers) << row.program;
      EXPECT_EQ(access(marker.c_str(), F_OK), -1) << row.program;
      const auto refused = ProgramsNotStarted();
      EXPECT_NE(std::find(refused.begin(), refused.end(), row.refused), refused.end()) << row.program;
    }
  }
  // The interpreter's folder given to a user: the script is refused, and
  // the interpreter is what is named.
  ASSERT_EQ(chown(Work("bin").c_str(), 4321, 4321), 0);
  Process p;
  EXPECT_FALSE(p.Start({Work("root/strange-interpreter")}));
  const auto refused = ProgramsNotStarted();
  EXPECT_NE(std::find(refused.begin(), refused.end(), Work("bin/sh")), refused.end());
  // A program started as a user is the user's business.
  Account user{"someone", 4321, 4321, Work("user/")};
  SpawnOptions asUser;
  asUser.runAs = &user;
  Process q;
  EXPECT_TRUE(q.Start({"/bin/true"}, asUser));
  q.Wait(std::chrono::milliseconds(-1));
}

TEST_F(PlatformTest, LinksInTheStoreAreRefused) {
  ASSERT_TRUE(RegCreate(RegRoot::LocalMachine, RegView::Default, "Software\\Real"));
  // Two values files outside the store, each holding a value the store must never show.
  WriteText(Work("outside/Evil/.values"), "[Values]\nSecret=REG_SZ:precious\n");
  WriteText(Work("outside/.values"), "[Values]\nSecret=REG_SZ:precious\n");
  const std::string store = Root("var/lib/setup/registry/HKLM32/");
  // Software/Linked is a link to a folder outside the store, and Real/.values is a link to a file
  // outside it.
  ASSERT_EQ(symlink(Work("outside").c_str(), (store + "Software/Linked").c_str()), 0);
  ASSERT_EQ(symlink(Work("outside/.values").c_str(), (store + "Software/Real/.values").c_str()), 0);

  EXPECT_FALSE(RegOpen(RegRoot::LocalMachine, RegView::Default, "Software\\Linked\\Evil", false));
  EXPECT_FALSE(RegCreate(RegRoot::LocalMachine, RegView::Default, "Software\\Linked\\New"));
  EXPECT_FALSE(RegDelete(RegRoot::LocalMachine, RegView::Default, "Software\\Linked"));
  auto real = RegOpen(RegRoot::LocalMachine, RegView::Default, "Software\\Real", true);
  ASSERT_TRUE(real);
  RegValue v;
  // The values file of Real is itself a link. Reading fails rather than showing the outside value,
  // and writing fails rather than changing it.
  EXPECT_FALSE(real->Read("Secret", v));
  EXPECT_FALSE(real->Write("Planted", {RegType::String, "x", 0}));
  std::vector<std::string> subs;
  ASSERT_TRUE(RegOpen(RegRoot::LocalMachine, RegView::Default, "Software", false)->SubKeys(subs));
  // SubKeys lists only Real and skips Linked.
  EXPECT_EQ(subs, std::vector<std::string>{"Real"});

  EXPECT_EQ(ReadText(Work("outside/.values")), "[Values]\nSecret=REG_SZ:precious\n");
  EXPECT_EQ(ReadText(Work("outside/Evil/.values")), "[Values]\nSecret=REG_SZ:precious\n");
  // outside still holds exactly its two entries, .values and Evil, so nothing was created there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Work("outside")), {}), 2);
}

TEST_F(PlatformTest, ReadOnlyHandlesAndForeignLines) {
  auto key = RegCreate(RegRoot::LocalMachine, RegView::Default, "F");
  ASSERT_TRUE(key);
  std::string file = Root("var/lib/setup/registry/HKLM32/F/.values");
  // Written straight to the file: a comment, a binary value, a DWord that does not parse and a
  // line with no '='. The store wrote none of these itself.
  WriteText(file, "[Values]\n; a comment\nBin=REG_BINARY:00ff\nNum=REG_DWORD:notanumber\nno equals sign\n");
  // Opened with false, the handle is read-only, so writes fail with EACCES.
  auto ro = RegOpen(RegRoot::LocalMachine, RegView::Default, "F", false);
  EXPECT_FALSE(ro->Write("x", {RegType::String, "y", 0}));
  EXPECT_EQ(errno, EACCES);
  RegValue v;
  ASSERT_TRUE(ro->Read("bin", v));
  // An unknown type name and an unparsable number both read as RegType::Unknown rather than
  // failing.
  EXPECT_EQ(v.type, RegType::Unknown);
  ASSERT_TRUE(ro->Read("num", v));
  EXPECT_EQ(v.type, RegType::Unknown);
  // 4294967295 is the largest 32-bit value. The write appends it after the foreign lines, which
  // stay as they were.
  ASSERT_TRUE(key->Write("New", {RegType::DWord, "", 4294967295u}));
  EXPECT_EQ(ReadText(file),
            "[Values]\n; a comment\nBin=REG_BINARY:00ff\nNum=REG_DWORD:notanumber\nno equals sign\n"
            "New=REG_DWORD:4294967295\n");
}

TEST_F(PlatformTest, ConcurrentWritersLoseNoValue) {
  auto key = RegCreate(RegRoot::LocalMachine, RegView::Default, "Concurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Four threads write ten names each, 40 in all, into the one values file, so a lost update
      // would show as fewer than 40 names.
      for (int i = 0; i < 10; ++i) key->Write("v" + std::to_string(t) + "_" + std::to_string(i), {RegType::DWord, "", 1});
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> names;
  ASSERT_TRUE(key->ValueNames(names));
  EXPECT_EQ(names.size(), 40u);
}

// ---------------------------------------------------------------------------
// Files

TEST_F(PlatformTest, ReadOnlyFilesRefuseDeleteAndOverwriteButMove) {
  std::string f = Work("ro.txt");
  WriteText(f, "old");
  // attr::ReadOnly blocks deleting (EACCES), opening for writing and copying over. It does not
  // block reading or moving, the attribute moves with the file, and clearing it with 0 allows the
  // delete.
  ASSERT_TRUE(SetFileAttributes(f, attr::ReadOnly));
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(f, info));
  EXPECT_TRUE(info.attributes & attr::ReadOnly);
  EXPECT_FALSE(DeleteFile(f));
  EXPECT_EQ(errno, EACCES);
  File file;
  EXPECT_FALSE(file.Open(f, Access::ReadWrite, Share::None, true));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(file.Open(f, Access::Write, Share::ReadWrite, false));
  EXPECT_TRUE(file.Open(f, Access::Read, Share::ReadWrite, false));
  file.Close();
  WriteText(Work("src.txt"), "new");
  EXPECT_FALSE(CopyFile(Work("src.txt"), f, false));
  EXPECT_EQ(errno, EACCES);
  // The refused copy left the old text in place.
  EXPECT_EQ(ReadText(f), "old");
  ASSERT_TRUE(MoveFile(f, f + ".bak"));
  ASSERT_TRUE(GetFileInfo(f + ".bak", info));
  EXPECT_TRUE(info.attributes & attr::ReadOnly);
  ASSERT_TRUE(SetFileAttributes(f + ".bak", 0));
  EXPECT_TRUE(DeleteFile(f + ".bak"));
}

TEST_F(PlatformTest, CopyKeepsModeAndNeverWritesThroughALink) {
  std::string src = Work("tool.sh"), outside = Work("outside.txt"), target = Work("target.sh");
  WriteText(src, "#!/bin/sh\n");
  chmod(src.c_str(), 0750);
  WriteText(outside, "precious");
  ASSERT_EQ(symlink(outside.c_str(), target.c_str()), 0);
  // The link at the target is replaced by a regular file, and the file it pointed to keeps its
  // text.
  ASSERT_TRUE(CopyFile(src, target, false));
  EXPECT_EQ(ReadText(outside), "precious");
  EXPECT_TRUE(S_ISREG(ModeOf(target)));
  // The copy keeps the source's permission bits, 0750.
  EXPECT_EQ(ModeOf(target) & 07777, 0750u);
  // With the third argument true, an existing target is refused with EEXIST.
  EXPECT_FALSE(CopyFile(src, target, true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CopyFile(Work(), Work("x"), false));  // a folder is no file to copy
  EXPECT_FALSE(CopyFile(Work("missing"), Work("x"), false));
  EXPECT_EQ(errno, ENOENT);
}

// A copy made ahead is a temporary file beside its target until it is
// placed. Placing meets the target as it is then: it replaces a file or a
// link (as an entry), and refuses what a copy refuses, keeping the copy for
// Discard. A copy that is never placed leaves nothing; the removal of
// leftovers can be told to keep it.
TEST_F(PlatformTest, APreparedCopyIsPlacedLaterOrLeavesNothing) {
  const std::string source = Work("tool.sh"), outside = Work("outside.txt");
  WriteText(source, "#!/bin/sh\nnew\n");
  chmod(source.c_str(), 0750);
  WriteText(outside, "precious");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // what stands at the target when the copy is placed
    int refusal;                                   // 0: placed
  } cases[] = {
      {"nothing", [](const std::string&) {}, 0},
      {"an old file", [](const std::string& t) { WriteText(t, "old"); }, 0},
      {"a link", [&](const std::string& t) { ASSERT_EQ(symlink(outside.c_str(), t.c_str()), 0); }, 0},
      {"a folder", [](const std::string& t) { ASSERT_EQ(mkdir(t.c_str(), 0755), 0); }, EISDIR},
      {"a FIFO", [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0644), 0); }, kErrNotRegularFile},
      {"a read-only file", [](const std::string& t) { WriteText(t, "old"); chmod(t.c_str(), 0444); }, EACCES},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder (dest1, dest2 and so on), so temporary files of one case never
    // meet another's.
    const std::string folder = Work("dest" + std::to_string(++n) + "/"), target = folder + "tool.sh";
    std::filesystem::create_directories(folder);
    PreparedCopy copy;
    ASSERT_TRUE(copy.Prepare(source, target));
    const std::string temp = copy.TempPath();
    EXPECT_EQ(temp.compare(0, folder.size(), folder), 0) << temp;
    EXPECT_EQ(ReadText(temp), "#!/bin/sh\nnew\n");
    // 14 is the byte count of the source text: 9 for the first line, 1 line break, 3 for new and 1
    // more line break.
    EXPECT_EQ(copy.Size(), 14u);
    // With temp named as the file to keep, the cleanup removes nothing and returns 0, so the copy
    // survives to be placed.
    EXPECT_EQ(RemoveTempLeftovers(folder, false, temp), 0);
    c.make(target);
    // Cleared so that a failed Place must set errno itself.
    errno = 0;
    EXPECT_EQ(copy.Place(), c.refusal == 0);
    if (c.refusal == 0) {
      EXPECT_EQ(ReadText(target), "#!/bin/sh\nnew\n");
      EXPECT_EQ(ModeOf(target) & 07777, 0750u);
      EXPECT_FALSE(Exists(temp));
    } else {
      EXPECT_EQ(errno, c.refusal);
      EXPECT_TRUE(Exists(temp));
      copy.Discard();
      EXPECT_FALSE(Exists(temp));
    }
    // In the link case, placing replaced the link entry; the file it pointed to keeps its text.
    EXPECT_EQ(ReadText(outside), "precious");
  }
  std::string temp;
  {
    PreparedCopy copy;
    ASSERT_TRUE(copy.Prepare(kSelfImage, Work("dest1/self")));
    temp = copy.TempPath();
    // A copy of this test's own executable image is made 0755.
    EXPECT_EQ(ModeOf(temp) & 07777, 0755u);
  }
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(Exists(Work("dest1/self")));
  PreparedCopy copy;
  EXPECT_FALSE(copy.Prepare(Work("missing"), Work("dest1/x")));
  EXPECT_FALSE(copy.Prepare(source, Work("missing/x")));
  // Place fails on a copy whose Prepare failed.
  EXPECT_FALSE(copy.Place());
}

// A link planted on the way to a path stops every write, copy, move,
// delete and enumeration: nothing behind it is touched, and the error names
// the link.
TEST_F(PlatformTest, LinksOnTheWayAreNeverFollowed) {
  const std::string outside = Work("outside/"), base = Work("base/");
  std::filesystem::create_directories(outside + "empty");
  std::filesystem::create_directories(base + "real");
  WriteText(outside + "secret", "precious");
  chmod((outside + "secret").c_str(), 0640);
  WriteText(Work("source"), "new");
  ASSERT_EQ(symlink(outside.c_str(), (base + "sub").c_str()), 0);
  // Records path, content and mode of everything under outside, to compare after all cases have
  // run.
  const auto snapshot = [&] {
    std::string s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside))
      s += e.path().string() + ":" + (e.is_regular_file() ? ReadText(e.path().string()) : "") + ":" +
           std::to_string(ModeOf(e.path().string())) + ";";
    return s;
  };
  const std::string before = snapshot();
  const std::string via = base + "sub/";
  File f;
  DirReader r;
  struct Case {
    const char* what;
    std::function<bool()> op;
  } cases[] = {
      {"create a file", [&] { return f.Open(via + "new", Access::ReadWrite, Share::None, true); }},
      {"open for writing", [&] { return f.Open(via + "secret", Access::Write, Share::ReadWrite, false); }},
      {"write atomically", [&] { return WriteFileAtomic(via + "secret", "evil"); }},
      {"copy into", [&] { return CopyFile(Work("source"), via + "secret", false); }},
      {"copy out of", [&] { return CopyFile(via + "secret", Work("stolen"), false); }},
      {"move out of", [&] { return MoveFile(via + "secret", Work("moved")); }},
      {"move into", [&] { return MoveFile(Work("source"), via + "planted"); }},
      {"delete", [&] { return DeleteFile(via + "secret"); }},
      {"make a folder", [&] { return CreateFolder(via + "made"); }},
      {"make folders", [&] { return MakeFolders(via + "a/b"); }},
      {"make folders ending in the link", [&] { return MakeFolders(base + "sub"); }},
      {"remove a folder", [&] { return RemoveFolder(via + "empty"); }},
      {"set attributes", [&] { return SetFileAttributes(via + "secret", attr::ReadOnly); }},
      {"enumerate", [&] { return r.Open(via); }},
      {"leftovers", [&] { return RemoveTempLeftovers(via, true) != 0 || (errno = ELOOP, false); }},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_FALSE(c.op()) << c.what;
    EXPECT_EQ(errno, ELOOP) << c.what;
    // ErrorMessage(ELOOP) names the link that stopped the last call: the path of sub, without a
    // trailing slash.
    EXPECT_EQ(ErrorMessage(ELOOP), "\"" + base + "sub\" is a symbolic link") << c.what;
    // Both are closed after each case, so a handle opened by one case cannot affect the next.
    f.Close();
    r.Close();
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(Exists(Work("stolen")));
  EXPECT_TRUE(Exists(Work("source")));
  // The same folder reached without the link works.
  EXPECT_TRUE(MakeFolders(base + "real/a/b"));
  EXPECT_TRUE(WriteFileAtomic(base + "real/a/b/f", "ok"));
}

// A FolderWalkCache keeps the folders it walked open: what is written to a
// path afterwards goes into the folder that was checked, never through a
// link planted since. A folder removed since is walked to again; one the
// layer itself moves is forgotten, so its old path is checked anew.
TEST_F(PlatformTest, AFolderWalkCacheNeverLeadsThroughALinkPlantedLater) {
  namespace fs = std::filesystem;
  const std::string outside = Work("outside/"), base = Work("base/");
  fs::create_directories(outside);
  fs::create_directories(base + "dir");
  // No call below is given the cache; its existence alone changes how they walk.
  FolderWalkCache cache;
  ASSERT_TRUE(WriteFileAtomic(base + "dir/one", "1"));

  // Swapped for a link behind the layer's back.
  fs::rename(base + "dir", base + "moved");
  ASSERT_EQ(symlink(outside.c_str(), (base + "dir").c_str()), 0);
  // The write goes into the folder opened earlier, now named moved, and not through the new link.
  EXPECT_TRUE(WriteFileAtomic(base + "dir/two", "2"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(ReadText(base + "moved/two"), "2");

  // Removed and made again: the new folder is the one written to.
  fs::remove(base + "dir");
  fs::remove_all(base + "moved");
  fs::create_directories(base + "dir");
  // The cached folder is gone, so the path is walked again and the write lands in the new dir.
  EXPECT_TRUE(WriteFileAtomic(base + "dir/three", "3"));
  EXPECT_EQ(ReadText(base + "dir/three"), "3");

  // Moved by the layer, then a link planted: refused as without a cache.
  ASSERT_TRUE(MoveFile(base + "dir", base + "renamed"));
  ASSERT_EQ(symlink(outside.c_str(), (base + "dir").c_str()), 0);
  errno = 0;
  // MoveFile dropped the cached folder, so this walk meets the link and fails with ELOOP.
  EXPECT_FALSE(WriteFileAtomic(base + "dir/four", "4"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_empty(outside));
}

// Copies made as root never grant rights, and what is made in a folder of
// another account (a user's home) belongs to that account.
TEST_F(PlatformTest, CopiesGrantNoRightsAndNewEntriesBelongToTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  WriteText(Work("suid"), "#!/bin/sh\n");
  ASSERT_EQ(chown(Work("suid").c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(Work("suid").c_str(), 06755), 0);
  ASSERT_TRUE(CopyFile(Work("suid"), Work("copy"), false));
  // The source's setuid and setgid bits (06755) are dropped, so the copy is 0755.
  EXPECT_EQ(ModeOf(Work("copy")) & 07777, 0755u);

  const std::string home = Work("home/");
  std::filesystem::create_directories(home);
  // The home belongs to uid 4321 and gid 4322, so entries made in it must carry both.
  ASSERT_EQ(chown(home.c_str(), 4321, 4322), 0);
  File f;
  ASSERT_TRUE(f.Open(home + "made.txt", Access::ReadWrite, Share::None, true));
  ASSERT_TRUE(f.Commit());
  f.Close();
  ASSERT_TRUE(MakeFolders(home + ".config/orvo"));
  ASSERT_TRUE(WriteFileAtomic(home + ".config/orvo/a.ini", "x"));
  ASSERT_TRUE(CopyFile(Work("copy"), home + ".config/orvo/tool", false));
  for (const std::string& made : {home + "made.txt", home + ".config", home + ".config/orvo",
                                  home + ".config/orvo/a.ini", home + ".config/orvo/tool"}) {
    struct stat st;
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, 4321u) << made;
    EXPECT_EQ(st.st_gid, 4322u) << made;
  }
  // Folders are 0755 and data files 0644 whatever the umask.
  const mode_t old = umask(077);
  ASSERT_TRUE(MakeFolders(Work("masked/deep")));
  ASSERT_TRUE(f.Open(Work("masked/deep/data"), Access::ReadWrite, Share::None, true));
  ASSERT_TRUE(f.Commit());
  f.Close();
  umask(old);
  EXPECT_EQ(ModeOf(Work("masked")) & 07777, 0755u);
  EXPECT_EQ(ModeOf(Work("masked/deep")) & 07777, 0755u);
  EXPECT_EQ(ModeOf(Work("masked/deep/data")) & 07777, 0644u);
}

// A file read whole is held to the limit: a sparse 4 GiB file is refused at
// once and allocates nothing; one at the limit is read.
TEST_F(PlatformTest, FilesReadWholeHaveASizeLimit) {
  std::string data = "old";
  for (const auto& [size, ok] : std::vector<std::pair<std::uint64_t, bool>>{
           {4ull << 30, false}, {kWholeFileLimit + 1, false}, {kWholeFileLimit, true}}) {
    SCOPED_TRACE(size);
    const std::string path = Work("sparse");
    { std::ofstream(path).close(); }
    // resize_file makes a sparse file, so even 4 GiB takes no disk space.
    std::filesystem::resize_file(path, size);
    errno = 0;
    EXPECT_EQ(ReadWholeFile(path, data), ok);
    if (ok) {
      EXPECT_EQ(data.size(), size);
    } else {
      EXPECT_EQ(errno, EFBIG);
      // A refusal clears data, which started as old, rather than leaving it unchanged.
      EXPECT_TRUE(data.empty());
    }
  }
}

// The walk of a tree: every entry, byte-exact names, no recursion into
// links, and folders past the depth limit named rather than entered.
TEST_F(PlatformTest, WalkTreeListsEveryEntryAndStopsAtTheDepthLimit) {
  const std::string root = Work("tree/");
  // The backslash is an ordinary byte in a POSIX file name, so a\b is one folder.
  ASSERT_TRUE(MakeFolders(root + "a\\b/c"));
  { std::ofstream(root + "a\\b/c/caf\xe9").close(); }
  std::filesystem::create_directory_symlink(Work(""), root + "loop");
  std::string deep = root;
  // deep is d/ five times, so the tree reaches d/d/d/d/d.
  for (int i = 0; i < 5; ++i) deep += "d/";
  ASSERT_TRUE(MakeFolders(deep));
  std::vector<TreeEntry> entries;
  std::vector<TreeProblem> problems;
  // With limit 3, folders d, d/d and d/d/d are entered. d/d/d/d is listed as their entry but
  // reported as kErrTooDeep instead of being entered, so the fifth d never appears. On the other
  // branch a\b/c is entered at depth 2 and its file is listed.
  ASSERT_TRUE(WalkTree(root, 3, entries, problems));
  std::vector<std::string> paths;
  for (const TreeEntry& e : entries) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  // loop is listed as an entry but not followed.
  EXPECT_EQ(paths, (std::vector<std::string>{"a\\b", "a\\b/c", "a\\b/c/caf\xe9", "d", "d/d", "d/d/d", "d/d/d/d", "loop"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, "d/d/d/d");
  EXPECT_EQ(problems[0].error, kErrTooDeep);
  errno = 0;
  // A missing root fails with ENOENT.
  EXPECT_FALSE(WalkTree(Work("missing/"), 3, entries, problems));
  EXPECT_EQ(errno, ENOENT);
}

// A user's user-dirs.dirs names a desktop inside the home or none at all.
TEST(UserDirs, TheDesktopLiesInsideTheHomeOrNowhere) {
  const std::string home = "/home/u/";
  const struct {
    const char* text;
    std::string desktop;
  } cases[] = {
      {"", home + "Desktop/"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "Desktop/"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "Schreibtisch/"},
      {"XDG_DESKTOP_DIR=$HOME/Desk\n", home + "Desk/"},
      {"XDG_DESKTOP_DIR=\"$HOME/../victim\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/a/../../victim\"\n", ""},
      {"XDG_DESKTOP_DIR=\"/etc\"\n", ""},
      {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
  };
  // An empty text, or one without the desktop key, gives home plus Desktop/. Quoted or bare $HOME
  // paths are used as given. Paths that climb out of home with .., absolute paths and relative
  // paths all give an empty result.
  for (const auto& c : cases) EXPECT_EQ(DesktopFromUserDirs(c.text, home), c.desktop) << c.text;
}

// FIFOs and devices are never waited on or written as files.
TEST_F(PlatformTest, OnlyRegularFilesAreReadOrReplaced) {
  ASSERT_EQ(mkfifo(Work("fifo").c_str(), 0600), 0);
  std::string data;
  File f;
  // A FIFO would block a reader and /dev/zero never ends, so both must be refused by type before
  // any read.
  for (const std::string& path : {Work("fifo"), std::string("/dev/zero")}) {
    errno = 0;
    EXPECT_FALSE(ReadWholeFile(path, data)) << path;
    EXPECT_EQ(errno, kErrNotRegularFile) << path;
    EXPECT_FALSE(f.Open(path, Access::Read, Share::ReadWrite, false)) << path;
    EXPECT_FALSE(f.Open(path, Access::ReadWrite, Share::None, true)) << path;
    EXPECT_EQ(errno, kErrNotRegularFile) << path;
  }
  EXPECT_EQ(ErrorMessage(kErrNotRegularFile), "Not a regular file (a FIFO, socket or device)");
}

// Interrupted replacements leave temporary files of one pattern; the next
// run removes them, and only them, without entering links.
TEST_F(PlatformTest, TemporaryLeftoversAreRecognisedAndRemoved) {
  std::filesystem::create_directories(Work("dest/sub"));
  std::filesystem::create_directories(Work("elsewhere"));
  // The removed names start with a dot and end in .~ plus eight uppercase hex digits. Each kept
  // name misses one of these: it has lowercase digits, seven or nine digits, or no leading dot.
  WriteText(Work("dest/.ORVO.exe.~0A1B2C3D"), "cut");
  WriteText(Work("dest/sub/.a.dll.~FFFFFFFF"), "cut");
  WriteText(Work("elsewhere/.x.~00000000"), "not ours to clean");
  ASSERT_EQ(symlink(Work("elsewhere").c_str(), Work("dest/link").c_str()), 0);
  for (const char* kept : {"dest/.ORVO.exe.~0a1b2c3d", "dest/.b.~0A1B2C3", "dest/b.~0A1B2C3D", "dest/.c.~0A1B2C3DE",
                           "dest/ORVO.exe"})
    WriteText(Work(kept), "keep");
  // Without recursion only the leftover at the top of dest goes, so the count is 1.
  EXPECT_EQ(RemoveTempLeftovers(Work("dest/"), false), 1);
  EXPECT_TRUE(Exists(Work("dest/sub/.a.dll.~FFFFFFFF")));
  // With recursion the one in sub goes. The top one is already gone, so the count is again 1, and
  // the link to elsewhere is not entered.
  EXPECT_EQ(RemoveTempLeftovers(Work("dest/"), true), 1);
  EXPECT_FALSE(Exists(Work("dest/.ORVO.exe.~0A1B2C3D")));
  EXPECT_FALSE(Exists(Work("dest/sub/.a.dll.~FFFFFFFF")));
  EXPECT_TRUE(Exists(Work("elsewhere/.x.~00000000")));
  for (const char* kept : {"dest/.ORVO.exe.~0a1b2c3d", "dest/.b.~0A1B2C3", "dest/b.~0A1B2C3D", "dest/.c.~0A1B2C3DE",
                           "dest/ORVO.exe"})
    EXPECT_TRUE(Exists(Work(kept))) << kept;
}

// One holder of a folder's lock at a time, keyed by the canonical path.
TEST_F(PlatformTest, FolderLocksExcludeEachOther) {
  std::filesystem::create_directories(Work("dest"));
  ASSERT_EQ(symlink(Work("dest").c_str(), Work("alias").c_str()), 0);
  // The lock file is derived from the canonical path, so the alias link and dest share one file
  // while other gets its own.
  const std::string file = FolderLockFile(CanonicalPath(Work("dest/")));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(FolderLockFile(CanonicalPath(Work("alias/"))), file);
  EXPECT_NE(FolderLockFile(CanonicalPath(Work("other/"))), file);
  // CanonicalPath resolves the link even when the tail below it does not exist yet.
  EXPECT_EQ(CanonicalPath(Work("alias/new/deeper/")), Work("dest/new/deeper/"));
  ExclusiveLock first, second;
  ASSERT_TRUE(first.Acquire(file));
  // The second holder is refused at once with EWOULDBLOCK rather than waiting.
  EXPECT_FALSE(second.Acquire(file));
  EXPECT_EQ(errno, EWOULDBLOCK);
  first.Release();
  EXPECT_TRUE(second.Acquire(file));
}

TEST_F(PlatformTest, LinksAreEntriesOfTheirOwn) {
  std::filesystem::create_directories(Work("outside/deep"));
  WriteText(Work("outside/deep/file"), "x");
  std::filesystem::create_directories(Work("tree"));
  ASSERT_EQ(symlink(Work("outside").c_str(), Work("tree/link").c_str()), 0);
  FileInfo info;
  // GetFileInfo reports the link itself: SymLink is set and Directory is clear, though the target
  // is a folder.
  ASSERT_TRUE(GetFileInfo(Work("tree/link"), info));
  EXPECT_TRUE(info.attributes & attr::SymLink);
  EXPECT_FALSE(info.attributes & attr::Directory);
  DirReader r;
  ASSERT_TRUE(r.Open(Work("tree")));
  DirEntry e;
  ASSERT_TRUE(r.Next(e));
  EXPECT_EQ(e.name, "link");
  EXPECT_TRUE(e.info.attributes & attr::SymLink);
  EXPECT_FALSE(r.Next(e));
  // Copying the link copies the link; deleting it leaves the target alone.
  ASSERT_TRUE(CopyFile(Work("tree/link"), Work("tree/link2"), false));
  EXPECT_TRUE(std::filesystem::is_symlink(Work("tree/link2")));
  EXPECT_TRUE(DeleteFile(Work("tree/link")));
  EXPECT_TRUE(DeleteFile(Work("tree/link2")));
  EXPECT_TRUE(Exists(Work("outside/deep/file")));
  // outside still holds deep, so removing it fails.
  EXPECT_FALSE(RemoveFolder(Work("outside")));  // not empty
  File f;
  ASSERT_EQ(symlink(Work("outside/deep/file").c_str(), Work("tree/flink").c_str()), 0);
  // Opening through a link that is the last part of the path also fails with ELOOP.
  EXPECT_FALSE(f.Open(Work("tree/flink"), Access::ReadWrite, Share::None, true));
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(PlatformTest, SpecialEntriesAreSystem) {
  ASSERT_EQ(mkfifo(Work("fifo").c_str(), 0600), 0);
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(Work("fifo"), info));
  // A FIFO carries attr::System and is not copied.
  EXPECT_EQ(info.attributes & attr::System, attr::System);
  EXPECT_FALSE(CopyFile(Work("fifo"), Work("copy"), false));
}

TEST_F(PlatformTest, FilesInUseCannotBeDeletedButCanBeMoved) {
  std::string f = Work("busy.dll");
  WriteText(f, "code");
  File holder;
  // The holder shares only reading, so deleting and a writing create both fail with EBUSY.
  ASSERT_TRUE(holder.Open(f, Access::Read, Share::Read, false));
  EXPECT_FALSE(DeleteFile(f));
  EXPECT_EQ(errno, EBUSY);
  File writer;
  EXPECT_FALSE(writer.Open(f, Access::ReadWrite, Share::None, true));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(ReadText(f), "code");  // nothing truncated by the failed create
  File reader;
  // A reader that shares both reading and writing opens alongside the holder, and the file can
  // still be moved.
  EXPECT_TRUE(reader.Open(f, Access::Read, Share::ReadWrite, false));
  ASSERT_TRUE(MoveFile(f, Work("moved.dll")));
  holder.Close();
  // Once the holder is closed, the moved file can be deleted.
  EXPECT_TRUE(DeleteFile(Work("moved.dll")));
}

TEST_F(PlatformTest, MoveNeverReplaces) {
  WriteText(Work("a"), "a");
  WriteText(Work("b"), "b");
  // An existing target makes MoveFile fail with EEXIST and leaves b unchanged.
  EXPECT_FALSE(MoveFile(Work("a"), Work("b")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadText(Work("b")), "b");
  EXPECT_TRUE(MoveFile(Work("a"), Work("c")));
}

TEST_F(PlatformTest, TemporaryFolderIsPrivate) {
  std::string t = TempFolder();
  ASSERT_FALSE(t.empty());
  // The folder lies under the sandbox root, is named by the effective uid, and has mode 0700.
  EXPECT_EQ(t, Root("tmp/setup-" + std::to_string(geteuid()) + "/"));
  EXPECT_EQ(ModeOf(t) & 0777, 0700u);
  std::string f = CreateTempFile(t, "délete");
  EXPECT_EQ(f.rfind(t + "dél", 0), 0u) << f;
  EXPECT_EQ(f.substr(f.size() - 4), ".tmp");
  // Each call makes a new file name.
  EXPECT_NE(CreateTempFile(t, "délete"), f);
  // The name taken by anything but a private folder of ours (a folder
  // someone else could write to, a link, a file, another account's folder)
  // is left alone, and blocks nothing: a fresh folder with a name nobody can
  // guess serves instead, the same for the whole process.
  const std::string name = t.substr(0, t.size() - 1);
  std::filesystem::create_directories(Work("elsewhere"));
  chmod(Work("elsewhere").c_str(), 0700);
  const std::vector<std::pair<const char*, std::function<void()>>> taken = {
      {"open to others", [&] { chmod(name.c_str(), 0777); }},
      {"a link", [&] { ASSERT_EQ(symlink(Work("elsewhere").c_str(), name.c_str()), 0); }},
      {"a file", [&] { WriteText(name, "x"); }},
      {"another account's", [&] { mkdir(name.c_str(), 0700); (void)chown(name.c_str(), 4321, 4321); }},
  };
  std::string fresh;
  for (const auto& [what, take] : taken) {
    std::filesystem::remove_all(name);
    // For the open-to-others case a folder must exist before its mode can be opened up.
    if (what != std::string("open to others")) take();
    else { mkdir(name.c_str(), 0700); take(); }
    const std::string used = TempFolder();
    ASSERT_FALSE(used.empty()) << what;
    // The fallback folder starts with name plus a dash and is private, 0700.
    EXPECT_EQ(used.rfind(name + "-", 0), 0u) << what << ": " << used;
    EXPECT_EQ(ModeOf(used) & 0777, 0700u) << what;
    if (fresh.empty()) fresh = used;
    // fresh holds the first fallback, and every later case must match it.
    EXPECT_EQ(used, fresh) << what;
  }
  std::filesystem::remove_all(name);
  // Without a sandbox the base is TMPDIR.
  unsetenv("SETUP_SYSROOT");
  EXPECT_EQ(TempFolder(), Dir() + "tmp/setup-" + std::to_string(geteuid()) + "/");
}

TEST_F(PlatformTest, SystemLocationsLieUnderTheSandbox) {
  EXPECT_EQ(SysRoot(), Root());
  // SystemPath puts the sandbox root in front of an absolute system path.
  EXPECT_EQ(SystemPath("/opt/x"), Root("opt/x"));
  EXPECT_EQ(SpecialFolder(Folder::ProgramFiles), Root("opt/"));
  EXPECT_EQ(SpecialFolder(Folder::CommonPrograms), Root("usr/local/share/applications/"));
  EXPECT_EQ(SpecialFolder(Folder::System), Root("usr/lib/"));
  Account me = InvokingUser();
  // The invoking user's home also lies under the sandbox root.
  EXPECT_EQ(me.home.rfind(Root(), 0), 0u) << me.home;
  EXPECT_EQ(SpecialFolder(Folder::UserAppData), me.home + ".config/");
  EXPECT_EQ(SpecialFolder(Folder::UserDesktop), me.home + "Desktop/");
  // With user-dirs.dirs naming Schreibtisch, the desktop follows that setting, and the folder is
  // created.
  WriteText(me.home + ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(SpecialFolder(Folder::CommonDesktop), me.home + "Schreibtisch/");
  EXPECT_TRUE(std::filesystem::is_directory(me.home + "Schreibtisch"));
}

TEST_F(PlatformTest, FoldersMadeForTheElevatingUserBelongToThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const char* saved = getenv("SUDO_UID");
  std::string keep = saved ? saved : "";
  // InvokingUser takes the user's uid from SUDO_UID.
  setenv("SUDO_UID", "4321", 1);
  Account user = InvokingUser();
  EXPECT_EQ(user.uid, 4321u);
  // The user's home exists and is theirs, as homes are.
  std::filesystem::create_directories(user.home);
  ASSERT_EQ(chown(user.home.c_str(), 4321, 4321), 0);
  std::string apps = SpecialFolder(Folder::UserStartMenu);
  // The variable is restored right after the one call that needs it, before any assertion can end
  // the test early.
  if (saved) setenv("SUDO_UID", keep.c_str(), 1); else unsetenv("SUDO_UID");
  ASSERT_EQ(apps, user.home + ".local/share/applications/");
  // Each folder made on the way to apps belongs to that user.
  for (const std::string& made : {user.home + ".local", user.home + ".local/share", apps}) {
    struct stat st;
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u) << made;
  }
}

TEST_F(PlatformTest, AccountsComeFromTheSandboxPasswdFile) {
  WriteText(Root("etc/passwd"),
            "root:x:0:0:root:/root:/bin/bash\n"
            "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
            "ann:x:1000:1000:Ann:/home/ann:/bin/bash\n"
            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
            "broken line\n"
            "evil:x:1001:1001::/home/../etc:/bin/sh\n");
  // Only root and ann come back. The other lines, including the malformed one and the home that
  // climbs with .., are left out.
  auto accounts = UserAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "root");
  // Homes are mapped under the sandbox root and given a trailing slash.
  EXPECT_EQ(accounts[0].home, Root("root/"));
  EXPECT_EQ(accounts[1].name, "ann");
  EXPECT_EQ(ConfigFolderOf(accounts[1]), Root("home/ann/.config/"));
  // An empty last field (no shell) on a last line without a line break.
  WriteText(Root("etc/passwd"), "bob:x:1002:1002::/home/bob:");
  accounts = UserAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  // An empty shell field does not exclude bob.
  EXPECT_EQ(accounts[0].home, Root("home/bob/"));
}

TEST_F(PlatformTest, PendingDeletionsAreRecordedAndCarriedOut) {
  WriteText(Work("a"), "a");
  WriteText(Work("odd\nname"), "b");
  ASSERT_TRUE(ScheduleDeleteOnReboot(Work("a")));
  // A name with a line break is recorded and read back intact.
  ASSERT_TRUE(ScheduleDeleteOnReboot(Work("odd\nname")));
  ASSERT_TRUE(ScheduleDeleteOnReboot(Work("a")));  // once only
  EXPECT_EQ(PendingDeletes(), (std::vector<std::string>{Work("a"), Work("odd\nname")}));
  EXPECT_TRUE(Exists(Root("var/lib/setup/pending-operations")));
  // A file its caller still uses stays, and stays recorded.
  EXPECT_EQ(RunPendingOperations({Work("a")}), 1);
  EXPECT_TRUE(Exists(Work("a")));
  EXPECT_EQ(PendingDeletes(), std::vector<std::string>{Work("a")});
  // With no paths in use, a goes too: the count is again 1, and nothing remains recorded.
  EXPECT_EQ(RunPendingOperations(), 1);
  EXPECT_FALSE(Exists(Work("a")));
  EXPECT_FALSE(Exists(Work("odd\nname")));
  EXPECT_TRUE(PendingDeletes().empty());
}

// ---------------------------------------------------------------------------
// Processes

TEST_F(PlatformTest, ArgumentsReachTheChildUnchanged) {
  Process p;
  SpawnOptions o;
  o.captureOutput = true;
  // This holds shell metacharacters of every kind. Since no shell runs, printf must receive the
  // whole string as one argument.
  std::string hostile = "a b; echo injected $(id) `id` | cat > x && \"q\" 'q' *";
  ASSERT_TRUE(p.Start({"printf", "[%s]\\n", hostile, "second"}, o));
  std::string out, err;
  // Wait returns 0 once the child ends; the two callbacks receive chunks of stdout and stderr.
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(-1), [&](const char* d, size_t n) { out.append(d, n); },
                   [&](const char* d, size_t n) { err.append(d, n); }),
            0);
  EXPECT_EQ(out, "[" + hostile + "]\n[second]\n");
  EXPECT_EQ(p.ExitCode(), 0);
  // There is no x file, so the redirect in the text was never carried out.
  EXPECT_FALSE(Exists(Work("x")));
}

TEST_F(PlatformTest, ExitCodesErrorsAndStartFailures) {
  Process p;
  SpawnOptions o;
  o.captureOutput = true;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}, o));
  std::string out, err;
  p.Wait(std::chrono::milliseconds(-1), [&](const char* d, size_t n) { out.append(d, n); },
         [&](const char* d, size_t n) { err.append(d, n); });
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(p.ExitCode(), 7);
  Process missing;
  EXPECT_FALSE(missing.Start({Work("no-such-program")}));
  // A missing program makes Start fail with ENOENT, rather than starting a child that then exits.
  EXPECT_EQ(errno, ENOENT);
  Process empty;
  // An empty argument list is refused.
  EXPECT_FALSE(empty.Start({}));
  int code = -5;
  // The shell kills itself with signal 9, and the code reported is 128 + 9 = 137, as shells report
  // a death by signal.
  EXPECT_TRUE(RunAndWait({"/bin/sh", "-c", "kill -9 $$"}, &code));
  EXPECT_EQ(code, 128 + 9);
}

TEST_F(PlatformTest, LargeOutputDoesNotBlockTheChild) {
  Process p;
  SpawnOptions o;
  o.captureOutput = true;
  // 3,000,000 bytes is more than a pipe buffer holds, so the child can only finish if Wait keeps
  // reading while it waits.
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "head -c 3000000 /dev/zero"}, o));
  size_t total = 0;
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(-1), [&](const char*, size_t n) { total += n; }), 0);
  EXPECT_EQ(total, 3000000u);
}

TEST_F(PlatformTest, WaitingOnTheMainThreadRunsQueuedCalls) {
  MakeCurrentThreadMain();
  Process p;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "sleep 0.5"}));
  std::atomic<bool> ran{false};
  // The worker blocks in RunOnMainThread until the main thread, waiting on the child, runs its
  // call.
  std::thread worker([&] { RunOnMainThread([&] { ran = true; }); });
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(-1)), 0);
  worker.join();
  EXPECT_TRUE(ran);
  Process slow;
  ASSERT_TRUE(slow.Start({"/bin/sh", "-c", "sleep 5"}));
  // Wait returns 1 when the time runs out before the child ends.
  EXPECT_EQ(slow.Wait(std::chrono::milliseconds(50)), 1);
  EXPECT_FALSE(slow.Finished());
  kill(slow.Pid(), SIGKILL);
  // After SIGKILL the wait returns 0: the child has ended, whatever its exit code.
  EXPECT_EQ(slow.Wait(std::chrono::milliseconds(-1)), 0);
}

// ---------------------------------------------------------------------------
// Shell and system

// Programs started for another account run with that account's user,
// group and home, and print nothing into this process's output.
TEST_F(PlatformTest, ProgramsRunAsTheAccountTheyAreStartedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string out = Work("out/");
  std::filesystem::create_directories(out);
  // Opened to everyone so that nobody can write the out file.
  for (const std::string& folder : {Dir(), Work(), out}) chmod(folder.c_str(), 0777);
  Account nobody{"nobody", 65534, 65534, Work("home/")};
  SpawnOptions options;
  options.runAs = &nobody;
  options.discardOutput = true;
  Process p;
  // The child writes its ids, HOME, USER and working folder; the echo of noise checks that output
  // is discarded.
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo $(id -u) $(id -g) $HOME $USER $(pwd) > " + out + "id; echo noise"}, options));
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(ReadText(out + "id"), "65534 65534 " + Work("home") + " nobody /\n");  // no such home: "/"
  struct stat st;
  // The child made the file, so its owner shows the uid the child ran with.
  ASSERT_EQ(stat((out + "id").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // A program the account cannot run is a start failure, as for this process.
  Process missing;
  EXPECT_FALSE(missing.Start({Work("no-such-program")}, options));
  EXPECT_EQ(errno, ENOENT);
}

// The socket a killed parent left goes when the next service starts; a
// running process's socket, and anything that is no socket, stay.
TEST_F(PlatformTest, AServiceRemovesTheSocketsOfEndedServices) {
  // A child that exits at once and is reaped leaves the pid of an ended process.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  auto bindAt = [](const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return ok;
  };
  // Three names in the spawn socket pattern: one with the dead pid, one with this process's pid,
  // and one with the dead pid on a regular file.
  const std::string stale = Work(".spawn-" + std::to_string(dead) + ".~0A1B2C3D");
  const std::string live = Work(".spawn-" + std::to_string(getpid()) + ".~0A1B2C3E");
  const std::string file = Work(".spawn-" + std::to_string(dead) + ".~0A1B2C3F");
  ASSERT_TRUE(bindAt(stale));
  ASSERT_TRUE(bindAt(live));
  WriteText(file, "not a socket");
  SpawnServer server;
  // Start and Stop are enough, because the cleanup happens during Start.
  ASSERT_TRUE(server.Start(Work(), [](const std::string&) {}));
  server.Stop();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(file));
}

// The spawn service answers root processes that descend from the process it
// was told about, and nobody else.
TEST_F(PlatformTest, SpawnServiceServesOnlyTheElevatedChild) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Open to everyone, so that only the service itself refuses the peer
  // (the parent's real folder is private to its owner and root).
  for (const std::string& folder : {Dir(), Work()}) chmod(folder.c_str(), 0777);
  std::mutex lock;
  std::vector<std::string> opened;
  SpawnServer server;
  ASSERT_TRUE(server.Start(Work(), [&](const std::string& path) {
    std::lock_guard guard(lock);
    opened.push_back(path);
  }));
  ASSERT_EQ(server.Token().rfind(Work(), 0), 0u);
  // The token is opened to everyone, so the nobody child can connect and only the service itself
  // refuses it.
  chmod(server.Token().c_str(), 0777);
  // A child that asks as root, and one that asks after dropping to nobody.
  auto ask = [&](bool asNobody, const std::string& path, bool allow) {
    // The child waits on this pipe, so AllowDescendantsOf runs before its request is sent.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
      char c;
      if (read(go[0], &c, 1) != 1) _exit(2);
      // The group is dropped before the user, since after setuid the process could no longer
      // change its group.
      if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      _exit(SendSpawnRequest(server.Token(), path) ? 0 : 1);
    }
    if (allow) server.AllowDescendantsOf(pid);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(go[0]);
    close(go[1]);
  };
  ask(false, "/opt/ORVO/ORVO.exe", true);
  ask(true, "/evil/as/nobody", true);
  ask(false, "/evil/not/a/descendant", false);
  // Polls up to 200 × 10 ms, which is 2 seconds, until all three requests are handled.
  for (int i = 0; i < 200 && server.Served() + server.Refused() < 3; ++i) usleep(10000);
  server.Stop();
  EXPECT_EQ(opened, std::vector<std::string>{"/opt/ORVO/ORVO.exe"});
  // The nobody child and the root child outside the allowed tree make the two refusals.
  EXPECT_EQ(server.Refused(), 2);
  // This process descends from pid 1, and pid 1 does not descend from it.
  EXPECT_TRUE(DescendsFrom(getpid(), 1));
  EXPECT_FALSE(DescendsFrom(1, getpid()));
}

TEST_F(PlatformTest, LinksRoundTripAndValidate) {
  const std::string targets[] = {Work("ORVO.exe"), Work("with space/and \"quote\" $HOME `x` 100% back\\slash.exe"),
                                 Work(" leading")};
  int i = 0;
  for (const auto& target : targets) {
    std::string link = Work("link" + std::to_string(i++) + ".desktop");
    // Every other link with an icon; the folder is always written.
    const std::string icon = i % 2 ? Work("icons/ORVO.png") : "";
    ASSERT_TRUE(WriteLink(link, target, icon));
    // 0100 is the owner's execute bit.
    EXPECT_EQ(ModeOf(link) & 0100, 0100u);
    const std::string text = ReadText(link);
    // Path= holds the target's folder without its trailing slash.
    EXPECT_NE(text.find("\nPath=" + Work().substr(0, Work().size() - 1)), std::string::npos) << text;
    // An Icon line appears only when an icon was given, and then with that exact path.
    EXPECT_EQ(text.find("\nIcon="), icon.empty() ? std::string::npos : text.find("\nIcon=" + icon + "\n")) << text;
    std::string back;
    ASSERT_TRUE(ReadLink(link, back)) << ReadText(link);
    EXPECT_EQ(back, target);
    std::string validator = FindProgram("desktop-file-validate");
    // The external validator is optional; without it the link is still written and read back.
    if (validator.empty()) continue;
    Process v;
    SpawnOptions o;
    o.captureOutput = true;
    ASSERT_TRUE(v.Start({validator, link}, o));
    std::string out;
    v.Wait(std::chrono::milliseconds(-1), [&](const char* d, size_t n) { out.append(d, n); },
           [&](const char* d, size_t n) { out.append(d, n); });
    EXPECT_EQ(v.ExitCode(), 0) << out << ReadText(link);
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
  }
  WriteText(Work("foreign.desktop"), "[Desktop Entry]\nName[de]=x\nExec = orvo --play %U\n");
  std::string back;
  ASSERT_TRUE(ReadLink(Work("foreign.desktop"), back));
  // From a foreign file, ReadLink takes the first word of Exec and drops the arguments and %U. It
  // tolerates spaces around '=' and localized keys.
  EXPECT_EQ(back, "orvo");
  WriteText(Work("noexec.desktop"), "[Other]\nExec=x\n");
  // An Exec line outside the [Desktop Entry] section does not count.
  EXPECT_FALSE(ReadLink(Work("noexec.desktop"), back));
  WriteText(Work("unclosed.desktop"), "[Desktop Entry]\nExec=\"abc\n");
  // An unclosed quote is refused.
  EXPECT_FALSE(ReadLink(Work("unclosed.desktop"), back));
}

TEST_F(PlatformTest, VersionGuidAndWindows) {
  Version v = SystemVersion();
  EXPECT_EQ(v.major, 10);
  EXPECT_EQ(v.minor, 0);
  // SETUP_WINVER sets the version as two or three numbers. Anything else, such as a trailing dot
  // or four parts, falls back to 10.0.19045.
  const std::pair<const char*, std::array<int, 3>> cases[] = {
      {"6.1", {6, 1, 0}}, {"6.2.9200", {6, 2, 9200}}, {"bogus", {10, 0, 19045}}, {"6.", {10, 0, 19045}},
      {"6.1.2.3", {10, 0, 19045}}};
  for (const auto& [text, want] : cases) {
    setenv("SETUP_WINVER", text, 1);
    v = SystemVersion();
    EXPECT_EQ((std::array<int, 3>{v.major, v.minor, v.build}), want) << text;
  }
  std::string g = NewGuid();
  // 38 characters: two braces, 32 uppercase hex digits, and dashes at indexes 9, 14, 19 and 24.
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), '{');
  EXPECT_EQ(g.back(), '}');
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(g[i], '-');
    else
      EXPECT_TRUE(isxdigit(g[i]) && !islower(g[i])) << g;
  }
  EXPECT_NE(NewGuid(), g);
  // Without DISPLAY no window is found and no window call succeeds.
  unsetenv("DISPLAY");
  EXPECT_EQ(FindWindowByClass("TORVOMainForm"), 0u);
  EXPECT_EQ(WindowProcessId(12345), -1);
  EXPECT_FALSE(CloseWindow(12345));
  EXPECT_EQ(ProcessExePath(getpid()), SelfExePath());
  // IsAdministrator is true exactly when running as root.
  EXPECT_EQ(IsAdministrator(), geteuid() == 0);
}

}  // namespace
