/*
 * Tests the setup's extract action by running a fake product whose only action is extraction, then
 * checking the destination disk, the uninstall log, the registry and the recorded notifications.
 * `ExtractTest::Run` builds a setup from component XML, package entries and a command line, and
 * hooks the file prompt and a recording sink around `Start(true)`. It then returns the run's error
 * text. The tests prepare files first, such as read-only, locked, busy or blocking paths, and
 * inspect the results afterwards. Two plain tests cover `IsExecutableContent` and
 * `TerminalFilePrompt`.
 */
#include "Setup.Core.Extract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "FakeSetup.h"
#include "Platform.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Utils.FileSystem.h"
#include "RealSetup.h"
#include "Setup.Core.Thread.h"

// `posix_spawn` takes the environment explicitly, so the spawned child in
// `RunningProgramIsReplacedAndKeepsRunning` gets the test's own environment through this.
extern char** environ;

namespace {

// State shared by `Run`'s prompt hook and the tests: `answer_` is what each prompt returns, and
// `onPrompt_` runs first inside the prompt. `prompts_` and `sink_` collect what the run said, so
// tests reset them between cases.
class ExtractTest : public RealSetupTest {
protected:
  void SetUp() override {
    RealSetupTest::SetUp();
    UseFakeProduct();
    // The action list holds only the extract action, so a run does extraction and whatever that
    // action writes, which the tests expect to include `Uninstall.exe` and `Uninstall.dat`.
    FakeProduct().actions = {ActionClassOf<TSetupActionExtract>()};
    // `dest_` ends in "/", so paths are built by plain concatenation, such as `dest_ + "a.txt"`.
    dest_ = Work("Dest/");
  }

  // Runs the extraction over the components and returns the run's errors.
  std::string Run(const std::string& components, const TPackageEntries& files, const std::string& extra = "",
                  const std::string& language = "English.lng") {
    // The command line is "/AUTO=" plus the folder, then " /SILENT", then `extra`, such as "
    // /PORTABLE".
    TSetup& setup = MakeSetup(components, files, "/AUTO=" + dest_ + " /SILENT" + extra, language);
    // The prompt records its text and asserts that it is called on the main thread. It then lets
    // the test act, for example by unlocking the file before a retry, and returns `answer_`.
    setup.ExtractHelper().Prompt = [this](const std::string& text) {
      prompts_.push_back(text);
      EXPECT_TRUE(platform::IsMainThread());
      if (onPrompt_) onPrompt_();
      return answer_;
    };
    // The sink is attached only around `Start`, so it sees just this run's notifications.
    setup.AddNotify(&sink_);
    setup.Start(true);
    setup.RemoveNotify(&sink_);
    return setup.Errors().Text();
  }

  // Keeps only the permission and special bits, so a regular file with mode 0100755 gives 0755. A
  // failed `stat` leaves the zeroed struct and gives 0.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // On failure the zeroed struct comes back; the tests compare `st_ino` and `st_mtime` between two
  // calls.
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
  }

  // Installs two files through "$DEST" into the folder and checks that they,
  // and their log entries, are there and nowhere else.
  void ExpectDestExpansionStaysIn(const std::string& dest);

  std::string dest_;
  RecordingSink sink_;
  std::vector<std::string> prompts_;
  // The default `spaAbort` makes any unexpected prompt stop the run.
  int answer_ = spaAbort;
  std::function<void()> onPrompt_;
};

// These `File` elements have no text, and the tests pair them with entries named after the
// target's file name, such as "a.txt".
const char* const kTwoFiles = "<File name=\"$DEST/a.txt\"/><File name=\"$DEST/b.txt\"/>";
const TPackageEntries kTwoEntries = {{"a.txt", "new a"}, {"b.txt", "new b"}};

// Each language installs only files whose `lang-family` matches it, compared without regard to
// case ("EN" and "de" both match). English gets 6 files, so progress goes 0, 16, 33, 50, 66, 83,
// 100 (100/6 truncated). German gets 7, so it goes 0, 14, 28 … 100.
TEST_F(ExtractTest, WritesTheRunsLanguageFamilyOnlyAndLogsItForUninstallation) {
  const std::string components =
      "<File name=\"$DEST/ORVO.exe\"/>"
      "<File name=\"$DEST/ReadMe.txt\"/>"
      "<File name=\"$DEST/Plugins/a.dll\">Plugins/a.dll</File>"
      "<File name=\"$DEST/bin/tool\">tool</File>"
      "<File name=\"$DEST/Help/Guide.txt\" lang-family=\"EN\">Help/Guide.en.txt</File>"
      "<File name=\"$DEST/Help/Guide.txt\" lang-family=\"de\">Help/Guide.de.txt</File>"
      "<File name=\"$DEST/Langs/German.lng\" lang-family=\"DE\">Langs/German.lng</File>"
      "<File name=\"$PROGRAMS/ORVO Shared/Codecs.ini\">Shared/Codecs.ini</File>";
  const TPackageEntries files = {{"ORVO.exe", "MZ player"},         {"ReadMe.txt", "read me"},
                                 {"Plugins/a.dll", "\x7F" "ELF lib"}, {"tool", "#!/bin/sh\n"},
                                 {"Help/Guide.en.txt", "guide"},      {"Help/Guide.de.txt", "Anleitung"},
                                 {"Langs/German.lng", "Deutsch"},     {"Shared/Codecs.ini", "codecs"}};
  struct Case {
    const char* language;
    const char* guide;
    bool german;
    std::vector<int> progress;
  };
  const Case cases[] = {
      {"English.lng", "guide", false, {0, 16, 33, 50, 66, 83, 100}},
      {"German.lng", "Anleitung", true, {0, 14, 28, 42, 57, 71, 85, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    std::filesystem::remove_all(dest_);
    sink_ = RecordingSink();
    EXPECT_EQ(Run(components, files, "", c.language), "");
    // `$PROGRAMS` lands under the system form of "/opt/", outside the destination, so its log
    // entry is an absolute path.
    const std::string shared = platform::SystemPath("/opt/") + "ORVO Shared/Codecs.ini";
    EXPECT_EQ(ReadText(dest_ + "ORVO.exe"), "MZ player");
    EXPECT_EQ(ReadText(dest_ + "Plugins/a.dll"), "\x7F" "ELF lib");
    EXPECT_EQ(ReadText(dest_ + "Help/Guide.txt"), c.guide);
    EXPECT_EQ(ReadText(shared), "codecs");
    EXPECT_EQ(Exists(dest_ + "Langs/German.lng"), c.german);
    // Programs get their executable bit, everything else does not.
    EXPECT_EQ(Mode(dest_ + "ORVO.exe"), 0755u);
    // `a.dll` gets 0755 from its "\x7F" "ELF" content and `tool` from "#!", matching the
    // `ExecutableContent` cases below. `tool` is also written into "bin/" although its entry has
    // no folder.
    EXPECT_EQ(Mode(dest_ + "Plugins/a.dll"), 0755u);
    EXPECT_EQ(Mode(dest_ + "bin/tool"), 0755u);
    EXPECT_EQ(Mode(dest_ + "ReadMe.txt"), 0644u);

    // The log follows component order, then `Uninstall.dat` and `Uninstall.exe`. Count is 6 files
    // + 2 = 8 for English and 9 for German, where `German.lng` takes index 5 and shifts the later
    // ones by one.
    std::string log = "[Uninstall]\r\n0=ORVO.exe\r\nCount=" + std::to_string(c.german ? 9 : 8) +
                      "\r\n1=ReadMe.txt\r\n2=Plugins/a.dll\r\n3=bin/tool\r\n4=Help/Guide.txt\r\n";
    int n = 5;
    if (c.german) log += std::to_string(n++) + "=Langs/German.lng\r\n";
    log += std::to_string(n++) + "=" + shared + "\r\n";
    log += std::to_string(n++) + "=Uninstall.dat\r\n";
    log += std::to_string(n++) + "=Uninstall.exe\r\n\r\n";
    EXPECT_EQ(ReadUninstallLog(dest_ + "Uninstall.dat"), log);

    const std::string name = c.german ? "German" : "English";
    // Each status text begins with the run's language name: one for copying, one for the
    // uninstaller.
    EXPECT_EQ(sink_.texts, (std::vector<std::string>{name + ": copying", name + ": uninstaller"}));
    EXPECT_EQ(sink_.current, c.progress);
    EXPECT_EQ(sink_.finished, 0);
  }
}

// An identical file is skipped even though it is read-only: same inode, same mtime, same mode. A
// changed file gets a new inode. Neither gets a ".bak", and no prompt is asked.
TEST_F(ExtractTest, IdenticalLockedFileIsLeftAloneAndChangedFileIsRewritten) {
  WriteText(dest_ + "a.txt", "new a");  // same content, read-only
  chmod((dest_ + "a.txt").c_str(), 0444);
  WriteText(dest_ + "b.txt", "old b");  // other content, writable
  const struct stat a0 = Stat(dest_ + "a.txt"), b0 = Stat(dest_ + "b.txt");
  // `st_mtime` has one-second resolution, so without this pause a rewrite could keep the same
  // value.
  sleep(1);  // so that a rewrite would show in the modification time

  EXPECT_EQ(Run(kTwoFiles, kTwoEntries), "");
  const struct stat a1 = Stat(dest_ + "a.txt"), b1 = Stat(dest_ + "b.txt");
  EXPECT_EQ(a1.st_ino, a0.st_ino);
  EXPECT_EQ(a1.st_mtime, a0.st_mtime);
  EXPECT_EQ(Mode(dest_ + "a.txt"), 0444u);
  EXPECT_EQ(ReadText(dest_ + "b.txt"), "new b");
  EXPECT_NE(b1.st_ino, b0.st_ino);  // replaced whole by a rename, never cut in place
  EXPECT_FALSE(Exists(dest_ + "a.txt.bak"));
  EXPECT_FALSE(Exists(dest_ + "b.txt.bak"));
  EXPECT_TRUE(prompts_.empty());
}

// A changed read-only file is renamed to ".bak" and keeps 0444, while the new file is written with
// 0644. No prompt is needed.
TEST_F(ExtractTest, DifferentReadOnlyFileIsMovedToBak) {
  WriteText(dest_ + "a.txt", "old a");
  chmod((dest_ + "a.txt").c_str(), 0444);
  EXPECT_EQ(Run(kTwoFiles, kTwoEntries), "");
  EXPECT_EQ(ReadText(dest_ + "a.txt"), "new a");
  EXPECT_EQ(Mode(dest_ + "a.txt"), 0644u);
  EXPECT_EQ(ReadText(dest_ + "a.txt.bak"), "old a");
  EXPECT_EQ(Mode(dest_ + "a.txt.bak"), 0444u);
  EXPECT_TRUE(prompts_.empty());
}

// A running program is replaced by a rename like any other file: the
// process keeps the old file's data, and nothing needs moving aside.
TEST_F(ExtractTest, RunningProgramIsReplacedAndKeepsRunning) {
  // A copy of `/bin/sleep` stands in as the product's program and is run for 30 seconds.
  const std::string exe = dest_ + "ORVO.exe";
  std::filesystem::create_directories(dest_);
  std::filesystem::copy_file("/bin/sleep", exe);
  const std::string original = ReadText(exe);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // The file is busy only once the child has actually started it.
  for (int i = 0; i < 500 && platform::ProcessExePath(pid) != exe; ++i) usleep(10000);
  // The wait above is at most 500 polls of 10 ms, about 5 seconds.
  ASSERT_EQ(platform::ProcessExePath(pid), exe);

  // The new content starts with "#!", so the replacement gets mode 0755.
  EXPECT_EQ(Run("<File name=\"$DEST/ORVO.exe\"/>", {{"ORVO.exe", "#!/bin/sh\necho new\n"}}), "");
  EXPECT_EQ(ReadText(exe), "#!/bin/sh\necho new\n");
  EXPECT_EQ(Mode(exe), 0755u);
  EXPECT_FALSE(Exists(exe + ".bak"));
  EXPECT_EQ(kill(pid, 0), 0);  // still running, from the replaced file's data
  // The process's exe link still reads the old binary, because the rename left its inode in place.
  EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/exe"), original);
  EXPECT_TRUE(prompts_.empty());
  // Killing and reaping the child keeps it from outliving the test.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(ExtractTest, FileThatStaysLockedAsksAbortRetryOrIgnore) {
  struct Case {
    const char* name;
    int answer;
    const char* error;  // after the target path and a line break; "" for none
    const char* a;      // content of a.txt afterwards
    bool b;             // b.txt written (and the uninstaller)
  };
  // "closed" answers 2 and expects the same outcome as "ignore": `a.txt` stays old, while `b.txt`
  // and the log are written.
  const Case cases[] = {
      {"abort", spaAbort, "Stopped at ", "old a", false},
      {"retry", spaRetry, "", "new a", true},
      {"ignore", spaIgnore, "", "old a", true},
      {"closed", 2, "", "old a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest_);
    prompts_.clear();
    // Different, read-only, and its ".bak" name taken: it cannot be moved aside.
    WriteText(dest_ + "a.txt", "old a");
    WriteText(dest_ + "a.txt.bak", "older a");
    chmod((dest_ + "a.txt").c_str(), 0444);
    // With a.txt.bak taken, the only way forward is the prompt. Retry succeeds only because
    // `onPrompt_` makes the file writable again.
    answer_ = c.answer;
    // Retry after the user has dealt with the file. The prompt comes while
    // the first of the two files is written, so its progress is shown already.
    std::vector<int> progressAtPrompt;
    sink_ = RecordingSink();
    onPrompt_ = [&] {
      progressAtPrompt = sink_.current;
      if (c.answer == spaRetry) chmod((dest_ + "a.txt").c_str(), 0644);
    };
    const std::string target = dest_ + "a.txt";
    const std::string error = Run(kTwoFiles, kTwoEntries);
    // A non-empty `error` string marks the abort case, where the run stops and is rolled back.
    if (*c.error) {
      // The product's text, then why the file could not be written.
      // Then what the rollback of the run says.
      const std::string first =
          target + "\r\n" + c.error + target + "\r\nCannot open file \"" + target + "\". Permission denied\r\n";
      // Only the leading part is compared exactly, because the rollback's own lines follow it.
      EXPECT_EQ(error.substr(0, first.size()), first);
      EXPECT_NE(error.find("restored"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(prompts_, std::vector<std::string>{"Cannot write\r\n" + target});
    // The prompt comes while the first of two files is written, so 0 and 50 have already been
    // shown. Abort never reaches 100.
    EXPECT_EQ(progressAtPrompt, (std::vector<int>{0, 50}));
    EXPECT_EQ(sink_.current, (c.b ? std::vector<int>{0, 50, 100} : std::vector<int>{0, 50}));
    EXPECT_EQ(ReadText(dest_ + "a.txt"), c.a);
    EXPECT_EQ(ReadText(dest_ + "a.txt.bak"), "older a");
    EXPECT_EQ(Exists(dest_ + "b.txt"), c.b);
    EXPECT_EQ(Exists(dest_ + "Uninstall.dat"), c.b);
    if (c.b) {  // a skipped file is still logged: the log follows the list, not the disk
      EXPECT_EQ(ReadUninstallLog(dest_ + "Uninstall.dat"),
                "[Uninstall]\r\n0=a.txt\r\nCount=4\r\n1=b.txt\r\n2=Uninstall.dat\r\n3=Uninstall.exe\r\n\r\n");
    }
  }
}

TEST_F(ExtractTest, FailuresNameTheTargetAndTakeBackWhatWasWritten) {
  struct Case {
    const char* name;
    const char* middle;  // the failing component
    std::function<void(const std::string& dest)> prepare;
    std::function<std::string(const std::string& dest)> error;
  };
  // Each case puts a failing component between a.txt and b.txt. Three files give progress 0, 33,
  // 66 up to the failure.
  const Case cases[] = {
      {"missing entry", "<File name=\"$DEST/c.txt\"/>", [](const std::string&) {},
       [](const std::string& d) { return d + "c.txt\r\nCannot locate \"c.txt\" file in setup archive"; }},
      {"folder blocked by a file", "<File name=\"$DEST/sub/c.txt\">b.txt</File>",
       [](const std::string& d) { WriteText(d + "sub", "a file"); },
       [](const std::string& d) { return d + "sub/c.txt\r\nNo folder " + d + "sub/\r\nNot a directory"; }},
      {"folder is a link", "<File name=\"$DEST/sub/c.txt\">b.txt</File>",
       [](const std::string& d) { std::filesystem::create_directory_symlink(d + "..", d + "sub"); },
       [](const std::string& d) {
         // A folder that is a symbolic link, here to the parent of the destination, is refused
         // rather than followed.
         return d + "sub/c.txt\r\nNo folder " + d + "sub/\r\n\"" + d + "sub\" is a symbolic link";
       }},
      {"target is a folder", "<File name=\"$DEST/c.txt\">b.txt</File>",
       [](const std::string& d) { std::filesystem::create_directories(d + "c.txt/x"); },
       [](const std::string& d) { return d + "c.txt\r\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directories(dest_);
    // The blocking file, link or folder is made after the destination is recreated, so each case
    // starts clean.
    c.prepare(dest_);
    sink_ = RecordingSink();
    const std::string components =
        std::string("<File name=\"$DEST/a.txt\"/>") + c.middle + "<File name=\"$DEST/b.txt\"/>";
    const std::string error = Run(components, kTwoEntries);
    // The progress of the failing second file of three was shown before it failed.
    EXPECT_EQ(sink_.current, (std::vector<int>{0, 33, 66}));
    // One line with the target, then the reason (whatever the system says
    // when the case gives none).
    const std::string expected = c.error(dest_);
    // Only "target is a folder" ends in a line break, because its reason is the system's text.
    // There just the prefix is checked, and at least one character must follow the line break.
    if (expected.back() == '\n') {
      EXPECT_EQ(error.substr(0, expected.size()), expected);
      EXPECT_GT(error.size(), expected.size() + 2);
    } else {
      EXPECT_EQ(error.substr(0, expected.size() + 2), expected + "\r\n");
    }
    // The run is rolled back: what it wrote before the failure goes again.
    EXPECT_FALSE(Exists(dest_ + "a.txt"));
    EXPECT_FALSE(Exists(dest_ + "b.txt"));
    EXPECT_FALSE(Exists(dest_ + "Uninstall.dat"));
    EXPECT_FALSE(Exists(dest_ + "Uninstall.exe"));
  }
}

// Options set before `Start` are kept in the log's sections. The stale "Uninstall" key 0 is
// replaced by the run's own list. The log is read back as UTF-16, and `Uninstall.exe` is a byte
// copy of the running executable.
TEST_F(ExtractTest, UninstallerLogKeepsTheOptionsAndRegistersTheProduct) {
  TSetup& setup = MakeSetup("", {}, "/AUTO=" + dest_ + " /SILENT");
  setup.Options().WriteBool("Integration", "ShortcutDesktop", true);
  setup.Options().WriteString("Uninstall", "0", "stale");
  setup.Options().WriteBool("Common", "RemoveBackups", false);
  setup.Start(true);
  ASSERT_EQ(setup.Errors().Text(), "");

  bool utf16 = false;
  EXPECT_EQ(ReadUninstallLog(dest_ + "Uninstall.dat", &utf16),
            "[Integration]\r\nShortcutDesktop=1\r\n\r\n[Common]\r\nRemoveBackups=0\r\n\r\n"
            "[Uninstall]\r\n0=Uninstall.dat\r\nCount=2\r\n1=Uninstall.exe\r\n\r\n");
  EXPECT_TRUE(utf16);
  EXPECT_EQ(ReadText(dest_ + "Uninstall.exe"), ReadText(platform::SelfExePath()));
  EXPECT_EQ(Mode(dest_ + "Uninstall.exe"), 0755u);

  auto key = platform::RegOpen(platform::RegRoot::LocalMachine, platform::RegView::Default,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVOPlayer", false);
  ASSERT_TRUE(key);
  std::vector<std::string> names;
  ASSERT_TRUE(key->ValueNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{"NoModify", "NoRepair", "DisplayIcon", "DisplayName", "DisplayVersion",
                                             "InstallDate", "InstallPath", "Publisher", "UninstallString",
                                             "URLInfoAbout"}));
  auto text = [&](const char* name) {
    platform::RegValue v;
    EXPECT_TRUE(key->Read(name, v)) << name;
    // DWORD values are turned into decimal text, so `NoModify` compares as "1".
    return v.type == platform::RegType::DWord ? std::to_string(v.dword) : v.text;
  };
  EXPECT_EQ(text("NoModify"), "1");
  EXPECT_EQ(text("NoRepair"), "1");
  EXPECT_EQ(text("DisplayIcon"), dest_ + "Uninstall.exe");
  EXPECT_EQ(text("DisplayName"), "ORVO Player");
  EXPECT_EQ(text("DisplayVersion"), "5.40.0.5402");
  // Only the length of `InstallDate` is checked: 8 characters.
  EXPECT_EQ(text("InstallDate").size(), 8u);
  EXPECT_EQ(text("InstallPath"), dest_);
  EXPECT_EQ(text("Publisher"), "ORVO Software");
  EXPECT_EQ(text("UninstallString"), dest_ + "Uninstall.exe");
  EXPECT_EQ(text("URLInfoAbout"), "https://orvo.example.org/");
}

// Destinations whose names hold a variable's text or the "\n" escape (as
// two characters). "\" is a path delimiter here, so "a\nb" is the folder
// "a/nb"; what counts is that every path names a file in that folder.
const char* const kTrickyFolders[] = {"x$TEMP/", "a\\nb/", "$NAME\\n$DEST/"};

// The log entry as a file on disk: relative entries are inside the folder.
std::string LoggedFile(const std::string& log, const std::string& key, const std::string& folder) {
  TQELIniFile ini;
  ini.LoadFromString(log);
  const std::string entry = ini.ReadString("Uninstall", key, "<missing>");
  return qeSystemPath(!entry.empty() && entry[0] == '/' ? entry : folder + entry);
}

// For each tricky name, `DestPath` must be the system form of the folder. Both uninstaller files
// must be logged inside it, and nothing named `Uninstall.dat` may appear in the temp folder, which
// would show "$TEMP" in the name being expanded.
TEST_F(ExtractTest, UninstallerOfATrickyDestinationLogsItsOwnFilesThere) {
  for (const char* name : kTrickyFolders) {
    SCOPED_TRACE(name);
    dest_ = Work(name);
    const std::string folder = qeSystemPath(dest_);
    TSetup& setup = MakeSetup("", {}, "/AUTO=" + dest_ + " /SILENT /PORTABLE");
    ASSERT_EQ(setup.DestPath(), folder);
    setup.Start(true);
    ASSERT_EQ(setup.Errors().Text(), "");
    const std::string log = ReadUninstallLog(folder + "Uninstall.dat");
    EXPECT_NE(log.find("\r\nCount=2\r\n"), std::string::npos) << log;
    EXPECT_EQ(LoggedFile(log, "0", folder), folder + "Uninstall.dat");
    EXPECT_EQ(LoggedFile(log, "1", folder), folder + "Uninstall.exe");
    EXPECT_TRUE(Exists(folder + "Uninstall.exe"));
    EXPECT_FALSE(Exists(qeIncludeTrailingPathDelimiter(qeGetTempPath()) + "Uninstall.dat"));
    // The work area is cleared so the next name starts from nothing.
    std::filesystem::remove_all(Work());
  }
}

// Checks `ExpandPath` of "$DEST/a.txt" before the run, then the written file and both log entries
// after it.
void ExtractTest::ExpectDestExpansionStaysIn(const std::string& dest) {
  SCOPED_TRACE(dest);
  const std::string folder = qeSystemPath(dest);
  TSetup& setup = MakeSetup(kTwoFiles, kTwoEntries, "/AUTO=" + dest + " /SILENT /PORTABLE");
  ASSERT_EQ(setup.DestPath(), folder);
  EXPECT_EQ(qeSystemPath(setup.Resources().ExpandPath("$DEST/a.txt")), folder + "a.txt");
  setup.Start(true);
  ASSERT_EQ(setup.Errors().Text(), "");
  EXPECT_EQ(ReadText(folder + "a.txt"), "new a");
  const std::string log = ReadUninstallLog(folder + "Uninstall.dat");
  EXPECT_EQ(LoggedFile(log, "0", folder), folder + "a.txt");
  EXPECT_EQ(LoggedFile(log, "1", folder), folder + "b.txt");
  EXPECT_FALSE(Exists(qeIncludeTrailingPathDelimiter(qeGetTempPath()) + "a.txt"));
}

TEST_F(ExtractTest, DestExpansionOfAFolderWithAnEscapeStaysInIt) {
  ExpectDestExpansionStaysIn(Work("a\\nb/"));
}

TEST_F(ExtractTest, DestExpansionOfAFolderWithVariableTextStaysInIt) {
  ExpectDestExpansionStaysIn(Work("x$TEMP/"));
  ExpectDestExpansionStaysIn(Work("$NAME\\n$DEST/"));
}

// A portable run still writes the uninstaller and its log but opens no registry entry.
TEST_F(ExtractTest, PortableRunWritesTheUninstallerButNoEntry) {
  TSetup& setup = MakeSetup(kTwoFiles, kTwoEntries, "/AUTO=" + dest_ + " /SILENT /PORTABLE");
  ASSERT_TRUE(setup.HasFlag(sfPortable));
  setup.Start(true);
  EXPECT_EQ(setup.Errors().Text(), "");
  EXPECT_TRUE(Exists(dest_ + "Uninstall.exe"));
  EXPECT_TRUE(Exists(dest_ + "Uninstall.dat"));
  EXPECT_FALSE(platform::RegOpen(platform::RegRoot::LocalMachine, platform::RegView::Default,
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVOPlayer", false));
}

// `Start(false)` followed by `Stop` ends with "Cancelled" as the last error line, and the sink's
// `finished` value is 1, where a completed run leaves 0.
TEST_F(ExtractTest, TerminatedRunEndsWithTheCancelText) {
  TSetup& setup = MakeSetup(kTwoFiles, kTwoEntries, "/AUTO=" + dest_ + " /SILENT");
  setup.AddNotify(&sink_);
  setup.Start(false);
  setup.Stop();
  setup.RemoveNotify(&sink_);
  EXPECT_EQ(sink_.finished, 1);
  ASSERT_GT(setup.Errors().Count(), 0);
  EXPECT_EQ(setup.Errors().Strings(setup.Errors().Count() - 1), "Cancelled");
}

// A cancel while the files are written stops before the next file, and the
// run takes back what it wrote: nothing of it stays.
TEST_F(ExtractTest, ACancelDuringExtractionStopsAtTheNextFileAndTakesItBack) {
  std::string components;
  TPackageEntries entries;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    components += "<File name=\"$DEST/" + name + "\"/>";
    entries.push_back({name, "data " + name});
  }
  TSetup& setup = MakeSetup(components, entries, "/AUTO=" + dest_ + " /SILENT");
  // Terminates the setup's thread at the first progress above 0, which is the first of ten files
  // at 10.
  struct CancelAtTheFirstFile : IInstallerNotify {
    TSetup* setup = nullptr;
    std::vector<int> current;
    void HandleNotify(int code, std::intptr_t data) override {
      if (code != inProgress) return;
      // The percentage is carried in the low 16 bits of the notification data.
      current.push_back(int(data & 0xFFFF));
      if (current.back() > 0 && setup->Thread()) setup->Thread()->Terminate();
    }
  } sink;
  sink.setup = &setup;
  setup.AddNotify(&sink);
  setup.Start(true);
  setup.RemoveNotify(&sink);
  // The first file, then the action's end: no file after the cancel.
  EXPECT_EQ(sink.current, (std::vector<int>{0, 10, 100}));
  for (const auto& [name, data] : entries) EXPECT_FALSE(Exists(dest_ + name)) << name;
  EXPECT_FALSE(Exists(dest_ + "Uninstall.exe"));
  EXPECT_FALSE(Exists(dest_ + "Uninstall.dat"));
  ASSERT_GT(setup.Errors().Count(), 0);
  EXPECT_EQ(setup.Errors().Strings(setup.Errors().Count() - 1), "Cancelled");
}

TEST(ExtractHelpers, ExecutableContent) {
  struct Case {
    const char* name;
    std::string data;
    bool program;
  };
  // The cases require a ".exe" name, in any case, to count even when empty. Content starting with
  // "#!" or "\x7F" "ELF" counts too. "MZ" under ".exe.txt", a lone "#", and "\x7F" "EL" do not.
  const Case cases[] = {
      {"/d/ORVO.exe", "", true},          {"/d/Setup.EXE", "text", true}, {"/d/run", "#!/bin/sh", true},
      {"/d/lib.so", "\x7F" "ELF\x02", true}, {"/d/ReadMe.txt", "#", false},  {"/d/x.exe.txt", "MZ", false},
      {"/d/elf", "\x7F" "EL", false},      {"/d/empty", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsExecutableContent(c.name, c.data.data(), c.data.size()), c.program) << c.name;
}

TEST(ExtractHelpers, PromptWithoutTerminalAnswersAbort) {
  // Without a terminal on standard input the prompt cannot ask, and it answers `spaAbort`.
  if (platform::StdinIsTerminal()) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_EQ(TerminalFilePrompt("Cannot write\r\n/x"), spaAbort);
}

}  // namespace
