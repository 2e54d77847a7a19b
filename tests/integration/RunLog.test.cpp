// Unattended runs of the real installer that explain themselves: the log
// "/LOG" writes, the exit codes, and the usage text.
#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"

namespace fs = std::filesystem;

namespace {

// What a log says a run did to files, by path.
struct LogFacts {
  std::set<std::string> written, deleted, left;
  std::set<std::string> pids;
  std::vector<std::string> texts;  // every entry without its time and pid
  bool Says(const std::string& fragment) const {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(fragment) != t.npos; });
  }
};

LogFacts ReadLogFacts(const std::string& text) {
  LogFacts facts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "yyyy-mm-dd hh:mm:ss.mmm [pid] text"; continuation lines are indented.
    if (line.empty() || line[0] == ' ') continue;
    const size_t open = line.find(" ["), close = line.find("] ");
    if (open != 23 || close == std::string::npos) {
      ADD_FAILURE() << "a log line without its time and pid: " << line;
      continue;
    }
    facts.pids.insert(line.substr(open + 2, close - open - 2));
    const std::string entry = line.substr(close + 2);
    facts.texts.push_back(entry);
    auto after = [&](const char* head) {
      return entry.rfind(head, 0) == 0 ? entry.substr(std::string(head).size()) : std::string();
    };
    auto target = [](const std::string& move) { return move.substr(move.find(" -> ") + 4); };
    auto source = [](const std::string& move) { return move.substr(0, move.find(" -> ")); };
    if (std::string p = after("Wrote: "); !p.empty()) facts.written.insert(p);
    if (std::string p = after("Copied: "); !p.empty()) facts.written.insert(target(p));
    if (std::string p = after("Moved: "); !p.empty()) {
      facts.written.insert(target(p));
      facts.deleted.insert(source(p));
    }
    if (std::string p = after("Deleted: "); !p.empty()) facts.deleted.insert(p);
    if (std::string p = after("Left (cannot be deleted): "); !p.empty()) facts.left.insert(p.substr(0, p.find(": ")));
  }
  return facts;
}

class RunLog : public DemoInstallerSandbox {
protected:
  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(Installer().empty());
  }

  // Every file of the sandbox with its content. Left out: lock files (no
  // data Setup writes, only locks it takes) and the desktop's cache, which
  // the program Setup starts for it writes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& rel : Files()) {
      if (rel.rfind("var/lib/setup/locks/", 0) == 0 || rel.ends_with(".lock")) continue;
      if (rel == "usr/local/share/applications/mimeinfo.cache") continue;
      files[rel] = ReadFile(Root(rel));
    }
    return files;
  }

  // Every file the run made or changed is named as written, every file it
  // removed as deleted.
  void ExpectLogNamesChanges(const LogFacts& log, const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after, const std::string& what) {
    for (const auto& [rel, data] : after) {
      auto old = before.find(rel);
      if (old == before.end() || old->second != data) {
        EXPECT_TRUE(log.written.count(Root(rel))) << what << ": the log does not name " << rel << " as written";
      }
    }
    for (const auto& [rel, data] : before) {
      if (!after.count(rel)) {
        EXPECT_TRUE(log.deleted.count(Root(rel))) << what << ": the log does not name " << rel << " as deleted";
      }
    }
  }

  Environment Quiet() const { return {{"ORVO_RODURIRE_LOG", Work("rodurire.log")}}; }
};

// A silent installation, an update with a backup and a silent uninstallation
// through the uninstaller's copy in the temporary folder, each with its log.
TEST_F(RunLog, NamesEveryFileARunWroteOrDeleted) {
  const std::string dest = Root("opt/ORVO");

  auto before = Snapshot();
  RunResult r = Run(Installer(), {"/AUTO=" + dest, "/SILENT", "/LOG=" + Work("install.log")}, Quiet());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  LogFacts log = ReadLogFacts(ReadFile(Work("install.log")));
  ExpectLogNamesChanges(log, before, Snapshot(), "install");
  EXPECT_TRUE(log.written.count(dest + "/ORVO.exe"));
  EXPECT_TRUE(log.Says("Command line: ")) << "the command line";
  EXPECT_TRUE(log.Says("/AUTO=" + dest + " /SILENT"));
  EXPECT_TRUE(log.Says("mode=install flags=Auto,Silent dest=" + dest + "/ language=English installed=none"));
  EXPECT_TRUE(log.Says("Action started: TSetupActionExtract"));
  EXPECT_TRUE(log.Says("Action ended: TSetupActionExtract"));
  EXPECT_TRUE(log.Says("Started: " + dest + "/Rodurire.exe /REG=")) << "Rodurire's command line";
  EXPECT_TRUE(log.Says("Rodurire.exe (pid ")) << "Rodurire's end";
  EXPECT_TRUE(log.Says("Exit code 0"));
  struct stat st {};
  ASSERT_EQ(::stat(Work("install.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The update archives the installation first.
  const size_t installed = Files("opt/ORVO").size();
  before = Snapshot();
  r = Run(Installer(), {"/AUTO=" + dest, "/SILENT", "/LOG=" + Work("update.log")}, Quiet());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  log = ReadLogFacts(ReadFile(Work("update.log")));
  ExpectLogNamesChanges(log, before, Snapshot(), "update");
  std::vector<std::string> archives;
  for (const std::string& f : Files("opt/ORVO/!Backup")) archives.push_back(f);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(log.Says("Backup archive: " + dest + "/!Backup/" + archives[0] + " (" + std::to_string(installed) +
                       " entries)"));
  EXPECT_TRUE(log.Says("flags=Auto,Update,Silent"));

  // The uninstaller hands the work to its copy, which appends to the same log.
  before = Snapshot();
  r = Run(dest + "/Uninstall.exe", {"/AUTO", "/SILENT", "/LOG=" + Work("uninstall.log")}, Quiet());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string copy = Root("tmp/setup-0/Uninstall.exe");
  // Both processes end with their exit code.
  auto ended = [&] {
    const std::string text = ReadFile(Work("uninstall.log"));
    const size_t first = text.find("] Exit code ");
    return first != std::string::npos && text.find("] Exit code ", first + 1) != std::string::npos;
  };
  for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ended()) << ReadFile(Work("uninstall.log"));
  log = ReadLogFacts(ReadFile(Work("uninstall.log")));
  EXPECT_EQ(log.pids.size(), 2u) << "the uninstaller and its copy";
  EXPECT_TRUE(log.Says("Started: " + copy + " "));
  EXPECT_TRUE(log.Says("Command line: " + copy + " /PATH=" + dest + "/ /LOG=" + Work("uninstall.log")));
  EXPECT_TRUE(log.Says("Started: " + dest + "/Rodurire.exe /REG=U"));
  EXPECT_TRUE(log.Says("mode=uninstall flags=Auto,Update,Silent dest=" + dest + "/"));
  ExpectLogNamesChanges(log, before, Snapshot(), "uninstall");
  EXPECT_FALSE(SandboxExists("opt/ORVO/ORVO.exe"));
}

// "/LOG" alone: a numbered log of the day in the temporary folder of the user
// who started Setup. A log that cannot be opened (through a link, in a
// missing folder) is reported once and leaves the run and its result alone.
TEST_F(RunLog, DefaultNameLinksAndUnwritableLogs) {
  RunResult r = Run(Installer(), {"/AUTO=" + Root("data/A"), "/SILENT", "/LOG"}, Quiet());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Run(Installer(), {"/AUTO=" + Root("data/B"), "/SILENT", "/LOG"}, Quiet());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> logs;
  for (const std::string& f : Files("tmp/setup-0"))
    if (f.rfind("Setup Log ", 0) == 0) logs.push_back(f);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].find(" #001.txt"), std::string::npos) << logs[0];
  EXPECT_NE(logs[1].find(" #002.txt"), std::string::npos) << logs[1];
  EXPECT_TRUE(ReadLogFacts(ReadFile(Root("tmp/setup-0/" + logs[1]))).Says("dest=" + Root("data/B/")));

  fs::create_directories(Work("real"));
  fs::create_symlink(Work("real/target.log"), Work("file.log"));
  fs::create_directory_symlink(Work("real"), Work("folder"));
  struct Case {
    std::string log;
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {Work("file.log"), {"/AUTO=" + Root("data/C"), "/SILENT"}, 0},
      {Work("folder/x.log"), {"/AUTO=" + Root("data/D"), "/SILENT"}, 0},
      {Work("missing/x.log"), {"/AUTO=" + Root("data/E"), "/SILENT"}, 0},
      {"/dev/null", {"/AUTO=" + Root("data/F"), "/SILENT"}, 0},
      {Work("file.log"), {"/AUTO=" + Root("data/G"), "/UPDATE", "/SILENT"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("/LOG=" + c.log);
    r = Run(Installer(), args, Quiet());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.log << ": " << r.err;
    const std::string message = "Setup: the log \"" + c.log + "\" cannot be written: ";
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(message, 1), std::string::npos) << "reported once: " << r.err;
  }
  EXPECT_FALSE(fs::exists(Work("real/target.log")));
  EXPECT_FALSE(fs::exists(Work("real/x.log")));
  EXPECT_TRUE(SandboxExists("data/C/ORVO.exe"));
}

// The exit codes of the installer, one run each.
class ExitCodes : public RunLog {
protected:
  // An installation in dest whose ORVO.exe an update can neither delete nor
  // replace: another process holds it (the lock this object keeps until
  // ReleaseStuckFile), its ".bak" name is taken, and the temporary folder it
  // would be moved to cannot be used. The update asks the user about it.
  void PrepareStuckUpdate(const std::string& dest) {
    ASSERT_EQ(Run(Installer(), {"/AUTO=" + dest, "/SILENT"}, Quiet()).exitCode, 0);
    const std::string program = dest + "/ORVO.exe";
    WriteFile(program, "changed by the user");
    WriteFile(program + ".bak", "an earlier copy");
    stuck_ = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stuck_, 0);
    ASSERT_EQ(::flock(stuck_, LOCK_SH), 0);
    // No private folder can be made at all: the base is a file.
    fs::create_directories(Root("tmp"));
    fs::rename(Root("tmp"), Root("tmp.away"));
    WriteFile(Root("tmp"), "not a folder");
  }
  void ReleaseStuckFile() {
    if (stuck_ >= 0) ::close(stuck_);
    stuck_ = -1;
    if (fs::exists(Root("tmp.away"))) {
      fs::remove(Root("tmp"));
      fs::rename(Root("tmp.away"), Root("tmp"));
    }
  }
  void TearDown() override {
    ReleaseStuckFile();
    RunLog::TearDown();
  }
  int stuck_ = -1;

  RunResult RunWithInput(const std::vector<std::string>& args, const std::string& input) {
    // The terminal's stand-in: a shell that gives the installer the
    // terminal's other end as its standard input.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    const std::string slave = ::ptsname(master);
    if (::write(master, input.data(), input.size()) != ssize_t(input.size())) ADD_FAILURE() << "typing";
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" < " + slave, Installer()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    Environment env = Quiet();
    RunResult r = Run("/bin/sh", shellArgs, env);
    ::close(master);
    return r;
  }
};

TEST_F(ExitCodes, TellWhatHappened) {
  // A damaged installer: 1.
  std::string bytes = ReadFile(Installer());
  bytes.resize(bytes.size() - 1);
  WriteFile(Work("Damaged"), bytes);
  ASSERT_EQ(::chmod(Work("Damaged").c_str(), 0755), 0);
  RunResult r = Run(Work("Damaged"), {"/AUTO=" + Root("data/Damaged"), "/SILENT"}, Quiet());
  EXPECT_EQ(r.exitCode, 1) << r.err;

  // A clean run: 0.
  r = Run(Installer(), {"/AUTO=" + Root("data/Clean"), "/SILENT"}, Quiet());
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // A file that cannot be written: nobody can answer (Abort), so the run
  // fails after it began to change things: 3. Ignore at the terminal: 4.
  const std::string stuck = Root("data/Stuck");
  ASSERT_NO_FATAL_FAILURE(PrepareStuckUpdate(stuck));
  r = Run(Installer(), {"/AUTO=" + stuck, "/SILENT", "/NOBACKUP", "/LOG=" + Work("abort.log")}, Quiet());
  ReleaseStuckFile();
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("ORVO.exe"), std::string::npos) << r.err;
  LogFacts log = ReadLogFacts(ReadFile(Work("abort.log")));
  EXPECT_TRUE(log.Says("Asked: ")) << "the prompt";
  EXPECT_TRUE(log.Says("Answer: Abort"));
  EXPECT_TRUE(log.Says("Error: "));
  EXPECT_TRUE(log.Says("Exit code 3"));

  ASSERT_NO_FATAL_FAILURE(PrepareStuckUpdate(stuck));
  r = RunWithInput({"/AUTO=" + stuck, "/SILENT", "/NOBACKUP", "/LOG=" + Work("ignore.log")}, "i\n");
  ReleaseStuckFile();
  EXPECT_EQ(r.exitCode, 4) << r.err;
  log = ReadLogFacts(ReadFile(Work("ignore.log")));
  EXPECT_TRUE(log.Says("Answer: Ignore"));
  EXPECT_TRUE(log.left.count(stuck + "/ORVO.exe")) << "the file the update could not delete";
  EXPECT_TRUE(log.Says("Left as it was (Ignore): " + stuck + "/ORVO.exe"));
  EXPECT_EQ(ReadFile(stuck + "/ORVO.exe"), "changed by the user");
}

// Without rights: the elevated copy appends to the log the unprivileged
// user's run made (0600, the user's); a dismissed prompt ends with 2.
TEST_F(ExitCodes, ElevationPassesTheLogOnAndADismissedPromptIsACancel) {
  const std::string elevator = Work("elevator");
  fs::copy_file(BuildDir() + "tests/test-elevator", elevator);
  ASSERT_EQ(::chown(elevator.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(elevator.c_str(), 04755), 0);
  const std::string dismiss = Work("dismiss");
  WriteFile(dismiss, "#!/bin/sh\nexit 126\n");
  ASSERT_EQ(::chmod(dismiss.c_str(), 0755), 0);
  // The unprivileged user writes into work/ only; the destination stays
  // where no other account can change it.
  ::chmod(Dir().c_str(), 0755);
  ::chmod(Work().c_str(), 0777);

  const std::string logFile = Work("elevated.log");
  auto r = RunUnprivileged(Installer(), {"/AUTO=" + Root("data/ORVO"), "/SILENT", "/LOG=" + logFile},
                           {{"SETUP_ELEVATOR", elevator}, {"ORVO_RODURIRE_LOG", Work("rodurire.log")}});
  if (!r) GTEST_SKIP() << "setpriv is not available to drop the rights of root";
  EXPECT_EQ(r->exitCode, 0) << r->err;
  struct stat st {};
  ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 65534u);
  const LogFacts log = ReadLogFacts(ReadFile(logFile));
  EXPECT_EQ(log.pids.size(), 2u) << "the user's run and the elevated one";
  EXPECT_TRUE(log.written.count(Root("data/ORVO/ORVO.exe")));
  EXPECT_TRUE(log.Says("/SKIPUAC="));

  // A log the user's run cannot open is reported by it alone.
  r = RunUnprivileged(Installer(), {"/AUTO=" + Root("data/Third"), "/SILENT", "/LOG=" + Work("missing/x.log")},
                      {{"SETUP_ELEVATOR", elevator}, {"ORVO_RODURIRE_LOG", Work("rodurire.log")}});
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(r->err, "Setup: the log \"" + Work("missing/x.log") + "\" cannot be written: " +
                        platform::ErrorMessage(ENOENT) + "\n");

  r = RunUnprivileged(Installer(), {"/AUTO=" + Root("data/Other"), "/SILENT"}, {{"SETUP_ELEVATOR", dismiss}});
  EXPECT_EQ(r->exitCode, 2);
  EXPECT_FALSE(SandboxExists("data/Other"));
}

// The usage text needs no display and opens no package.
TEST_F(RunLog, UsageTextWithoutADisplay) {
  for (const char* help : {"/?", "-h", "--help"}) {
    RunResult r = Run(BuildDir() + "setup-stub", {help});
    EXPECT_EQ(r.exitCode, 0) << help << ": " << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* part : {"/AUTO", "/SILENT", "/LOG=FILE", "Exit codes:", "  4  ", "/PATH="})
      EXPECT_NE(r.out.find(part), std::string::npos) << help << ": " << part;
  }
  EXPECT_TRUE(Files().empty()) << "nothing written";
}

}  // namespace
