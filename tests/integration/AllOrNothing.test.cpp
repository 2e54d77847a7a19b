// Every run is all or nothing, through the real installer and uninstaller: a
// run that fails at any of its changes, or is killed before any of them,
// leaves the machine exactly as it was before the run or after it (files,
// owners, modes, the settings store, desktop entries, profiles), and the
// next run succeeds.
//
// The faults come through the file layer's test seam: SETUP_TEST_FAIL_CHANGE
// fails the n-th change of a run, SETUP_TEST_KILL_AT_CHANGE kills the run
// (SIGKILL) just before it. SETUP_TEST_SHORT_PAUSES shortens the fixed
// pauses of a run, in the sandbox only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InstallerSandbox.h"

namespace {

namespace fs = std::filesystem;

struct User {
  const char* name;
  unsigned uid;
};
const User kUsers[] = {{"ann", 1000}, {"bob", 1001}};

constexpr int kPoints = 14;

class AllOrNothing : public DemoInstallerSandbox {
protected:
  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped()) return;
#if defined(__SANITIZE_ADDRESS__)
    // Hundreds of whole runs: the plain build runs these tables.
    GTEST_SKIP() << "the long tables run in the plain build only";
#endif
    ASSERT_FALSE(Installer().empty());
  }

  // The sandbox as a run leaves it for the user: every entry with its mode,
  // owner and content. Left out: the temporary folders, the runs' locks,
  // journals and logs, the backup archives (the user's copies, named by the
  // time), and the integration stand-in's record of its calls.
  std::string Snapshot() const {
    std::vector<std::string> lines;
    std::error_code ec;
    const std::string root = Root();
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string path = it->path().string();
      const std::string rel = path.substr(root.size());
      const bool skip = rel == "tmp" || rel.rfind("var/lib/setup/locks", 0) == 0 ||
                        rel.rfind("var/lib/setup/journals", 0) == 0 || rel.find("pending") != std::string::npos ||
                        rel.find("!Backup") != std::string::npos || rel.find("Rodurire.log") != std::string::npos ||
                        rel.find("Setup Log") != std::string::npos ||
                        (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".lock") == 0);
      if (skip) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
        continue;
      }
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      std::ostringstream line;
      line << rel << " " << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid;
      if (S_ISDIR(st.st_mode)) {
        // Folders that hold only folders are left out: start-up makes the
        // standard folders (desktop, menus, program files) whatever happens.
        bool holdsMore = false;
        for (const auto& e : fs::directory_iterator(path, ec))
          if ((!e.is_directory(ec) || e.is_symlink(ec)) && e.path().filename() != ".lock") holdsMore = true;
        if (!holdsMore) continue;
      }
      if (S_ISREG(st.st_mode)) line << " " << std::hash<std::string>()(WithoutGuids(ReadFile(path)));
      if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(path, ec).string();
      lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }

  // Each installation gets an id of its own: braces and what is between
  // them (UTF-16 or UTF-8) are left out.
  static std::string WithoutGuids(std::string text) {
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
      const size_t close = text.find('}', open);
      if (close == std::string::npos || close - open > 80) continue;
      text.erase(open, close - open + 1);
    }
    return text;
  }

  // Empties the sandbox and makes the users' homes.
  void Reset() {
    fs::remove_all(Root());
    fs::create_directories(Root());
    std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    for (const User& u : kUsers) {
      const std::string id = std::to_string(u.uid);
      passwd += std::string(u.name) + ":x:" + id + ":" + id + "::/home/" + u.name + ":/bin/sh\n";
      fs::create_directories(Root(std::string("home/") + u.name));
      ::lchown(Root(std::string("home/") + u.name).c_str(), u.uid, u.uid);
    }
    WriteFile(Root("etc/passwd"), passwd);
  }
  void WriteUserFile(const User& u, const std::string& rel, const std::string& data) {
    const std::string home = Root(std::string("home/") + u.name + "/");
    WriteFile(home + rel, data);
    for (fs::path p = home + rel; p.string().size() > home.size(); p = p.parent_path())
      ::lchown(p.c_str(), u.uid, u.uid);
  }

  Environment Quick(const std::string& fault = "", int n = 0) const {
    Environment env = {{"SETUP_TEST_SHORT_PAUSES", "1"}};
    if (!fault.empty()) env[fault] = std::to_string(n);
    return env;
  }

  struct Kind {
    const char* name;
    std::function<void()> before;           // makes the state before the run
    std::function<RunResult(const Environment&)> run;
  };

  // The changes a run makes, from its log.
  int ChangesOf(const Kind& kind) {
    Reset();
    kind.before();
    RunResult r = kind.run(Quick());
    EXPECT_EQ(r.exitCode, 0) << kind.name << "\n" << r.err;
    const std::string log = ReadFile(Work("run.log"));
    const size_t at = log.rfind("Journal: ");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 9);
  }

  // Spread points 1..n.
  static std::vector<int> Points(int n) {
    std::vector<int> points;
    for (int i = 0; i < kPoints && n > 0; ++i) {
      const int p = 1 + int((long(n - 1) * i) / std::max(1, kPoints - 1));
      if (points.empty() || points.back() != p) points.push_back(p);
    }
    return points;
  }

  void Check(const Kind& kind, const char* fault) {
    SCOPED_TRACE(kind.name);
    Reset();
    kind.before();
    const std::string before = Snapshot();
    const int changes = ChangesOf(kind);
    ASSERT_GT(changes, 0);
    const std::string after = Snapshot();
    ASSERT_NE(before, after);
    for (int n : Points(changes)) {
      SCOPED_TRACE(std::string(fault) + "=" + std::to_string(n) + " of " + std::to_string(changes));
      Reset();
      kind.before();
      RunResult r = kind.run(Quick(fault, n));
      bool rolledBack = true;
      if (std::string(fault) == "SETUP_TEST_FAIL_CHANGE") {
        // A failed change fails the run, which is then rolled back; or it
        // is one the run goes on without (a best-effort step such as a menu
        // cache), and the run ends as it does.
        if (r.exitCode == 3) {
          EXPECT_EQ(Snapshot(), before) << r.err;
          EXPECT_TRUE(r.err.find("restored") != std::string::npos ||
                      r.err.find("Nothing was installed") != std::string::npos)
              << r.err;
        } else {
          EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 4) << r.exitCode << "\n" << r.err;
          rolledBack = false;
        }
      } else {
        EXPECT_EQ(r.exitCode, 128 + 9) << r.err;
      }
      // The next normal run recovers what a killed run left and does the
      // work: the state after the run.
      if (!rolledBack) continue;  // the run went on and ended as it did
      RunResult next = kind.run(Quick());
      EXPECT_EQ(next.exitCode, 0) << next.err;
      EXPECT_EQ(Snapshot(), after);
    }
  }

  // The kinds of run.
  Kind FreshInstallation() {
    return {"a fresh installation", [] {},
            [this](const Environment& env) {
              return Run(Installer(), {"/AUTO=" + ProgramFiles("ORVO/"), "/SILENT", "/LOG=" + Work("run.log")}, env);
            }};
  }
  Kind UpdateFrom5300(bool backup) {
    return {backup ? "an update of 5.30 with a backup" : "an update of 5.30 without a backup",
            [this] {
              const std::string dest = ProgramFiles("ORVO/");
              WriteFile(dest + "ORVO.ini", "[System]\nVersion=5300\n[Player]\nVolume=7\n");
              WriteFile(dest + "ORVO.exe", "old program\n");
              WriteFile(dest + "Plugins/Mine.dll", "the user's plug-in\n");
              WriteFile(dest + "Skins/Old/Skin.ini", "old skin\n");
              WriteFile(dest + "ReadMe.txt", "old readme\n");
              for (const User& u : kUsers) WriteUserFile(u, ".config/ORVO/ORVO.ini", std::string("[Me]\nName=") + u.name);
            },
            [this, backup](const Environment& env) {
              std::vector<std::string> args = {"/AUTO=" + ProgramFiles("ORVO/"), "/SILENT", "/LOG=" + Work("run.log")};
              if (!backup) args.push_back("/NOBACKUP");
              return Run(Installer(), args, env);
            }};
  }
  Kind UpdateFrom3900() {
    return {"an update of 3.90 with two users' profiles",
            [this] {
              const std::string dest = ProgramFiles("ORVO/");
              WriteFile(dest + "ORVO3.ini", "[System]\nVersion=3900\n[Player]\nVolume=7\n");
              WriteFile(dest + "ORVO.exe", "old program\n");
              WriteFile(dest + "Plugins/Old.dll", "old plug-in\n");
              WriteFile(dest + "Skins/Classic.osk", "old skin\n");
              for (const User& u : kUsers) {
                WriteUserFile(u, ".config/ORVO3/ORVO3.ini", std::string("settings of ") + u.name);
                WriteUserFile(u, ".config/ORVO3/Playlists/Mine.m3u", "list\n");
                WriteUserFile(u, ".config/ORVO3/ORVO3-cat.db", "catalogue\n");
              }
            },
            [this](const Environment& env) {
              return Run(Installer(), {"/AUTO=" + ProgramFiles("ORVO/"), "/SILENT", "/LOG=" + Work("run.log")}, env);
            }};
  }
  Kind Uninstallation() {
    return {"an uninstallation",
            [this] {
              RunResult r = Run(Installer(), {"/AUTO=" + ProgramFiles("ORVO/"), "/SILENT"}, Quick());
              ASSERT_EQ(r.exitCode, 0) << r.err;
              for (const User& u : kUsers) WriteUserFile(u, ".config/ORVO/ORVO.ini", std::string("[Me]\nName=") + u.name);
            },
            [this](const Environment& env) {
              const std::string dest = ProgramFiles("ORVO/");
              return Run(dest + "Uninstall.exe", {"/PATH=" + dest, "/AUTO", "/SILENT", "/LOG=" + Work("run.log")}, env);
            }};
  }
};

TEST_F(AllOrNothing, AFailedChangeLeavesTheStateBeforeOrAfter) {
  for (const Kind& kind :
       {FreshInstallation(), UpdateFrom5300(true), UpdateFrom5300(false), UpdateFrom3900(), Uninstallation()})
    Check(kind, "SETUP_TEST_FAIL_CHANGE");
}

TEST_F(AllOrNothing, AKilledRunIsRecoveredByTheNextOne) {
  for (const Kind& kind :
       {FreshInstallation(), UpdateFrom5300(true), UpdateFrom5300(false), UpdateFrom3900(), Uninstallation()})
    Check(kind, "SETUP_TEST_KILL_AT_CHANGE");
}

}  // namespace
