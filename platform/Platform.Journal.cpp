// The run's journal (see Platform.Journal.h): records, commit, rollback and
// recovery, and the hooks the file layer calls before every change.
#include "Platform.Journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>

#include "Platform.h"
#include "Platform.Internal.h"
#include "Platform.Log.h"

namespace platform {

namespace {

using internal::Fd;

// Names of entries moved aside start with this, then the run's eight hex digits, "-" and the
// counter: the third entry of a run gets ".~undo-<run>-3".
constexpr const char* kUndoPrefix = ".~undo-";
// 256 MiB; RecoverJournal refuses a larger file with EACCES instead of reading it.
constexpr std::size_t kMaxJournal = 256u << 20;  // a journal larger than this is not ours

// One journal line. Kinds seen in this file: H header, P phase, M moved aside, C created, V moved,
// D deleted at commit, R folder removal deferred, X compensation command.
struct Record {
  char kind = 0;  // H P M C V R X
  std::vector<std::string> fields;
};

// The single process-wide journal, guarded by mutex. It is active with fd open from BeginJournal
// until Close. records holds the lines written, minus those cancelled by a "U" line.
struct Journal {
  std::mutex mutex;
  bool active = false;
  int fd = -1;
  std::string path;
  std::string run;  // 8 hex digits naming this run's entries moved aside
  int counter = 0;  // entries moved aside so far
  int changes = 0;  // changes recorded so far
  // Test hooks read from the environment: the change number at which AppendChange fails with EIO,
  // or kills the process. 0 turns a hook off.
  int failAt = 0, killAt = 0;
  // Folder prefixes whose changes go unrecorded, matched as plain string prefixes.
  std::vector<std::string> excluded;
  std::vector<Record> records;
};

Journal& State() {
  static Journal j;
  return j;
}

// Escapes %, newline, carriage return and tab, so each record stays on one line and its fields
// split cleanly on tabs.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      case '\t': out += "%09"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses Escape: "%" followed by two hex digits becomes that byte, and any other "%" is copied
// as it stands.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += char(v);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The kind letter, a space, then the escaped fields joined by tabs: {'C', {"/a/b"}} gives "C
// /a/b\n".
std::string Line(const Record& r) {
  std::string line(1, r.kind);
  for (size_t i = 0; i < r.fields.size(); ++i) line += (i == 0 ? " " : "\t") + Escape(r.fields[i]);
  return line + "\n";
}

// Fields start after the kind letter and its space, so a line of one or two characters has none.
// Only an empty line is rejected, such as the piece after the final newline.
bool Parse(std::string_view line, Record& r) {
  if (line.empty()) return false;
  r.kind = line[0];
  r.fields.clear();
  if (line.size() > 2) {
    for (std::string_view field : internal::SplitText(line.substr(2), '\t')) r.fields.push_back(Unescape(field));
  }
  return true;
}

// Gives 0 when the variable is unset or empty; atoi also gives 0 for text that is not a number.
int EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : 0;
}

bool Excluded(const Journal& j, const std::string& path) {
  for (const std::string& folder : j.excluded)
    if (path.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

// Counts changes recorded by this thread across every journal; unlike j.changes, it is never
// reset.
thread_local int changesOnThread = 0;  // changes this thread recorded, in any journal

// Appends a record of a change; false (errno) when it must not happen.
bool AppendChange(Journal& j, const Record& r) {
  // The counters rise before the test hooks and the write, so a change that fails still uses up
  // its number.
  ++j.changes;
  ++changesOnThread;
  // The kill comes before the line is written, so the journal lacks this change, as it would after
  // a crash here.
  if (j.killAt > 0 && j.changes == j.killAt) ::raise(SIGKILL);
  if (j.failAt > 0 && j.changes == j.failAt) {
    errno = EIO;
    return false;
  }
  const std::string line = Line(r);
  // The line is written before the caller makes the change, so recovery knows of any change that
  // may have happened. records grows only when the write succeeded.
  if (!internal::WriteAll(j.fd, line.data(), line.size())) return false;
  j.records.push_back(r);
  return true;
}

// Removes an entry a commit or rollback no longer needs: a file, a link, or
// a folder with everything in it, never following a link.
bool RemoveTree(int dirfd, const std::string& name, int depth = 0) {
  struct stat st;
  // A missing entry counts as removed.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT;
  // Stops recursing on extremely deep trees instead of exhausting the stack.
  if (depth > 4096) return false;
  Fd dir(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Ok()) return false;
  std::vector<std::string> names;
  {
    // fdopendir takes a duplicate, so closedir leaves dir open for the removals. Names are
    // gathered first, so the folder is not changed while it is being read.
    DIR* d = ::fdopendir(::dup(dir.Get()));
    if (!d) return false;
    while (struct dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(d);
  }
  bool ok = true;
  // ok is evaluated last, so every child is tried even after a failure.
  for (const std::string& n : names) ok = RemoveTree(dir.Get(), n, depth + 1) && ok;
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

std::string Why(const std::string& path, int code) { return path + ": " + ErrorMessage(code); }

// Reverses one record, counting successes in result.changes and adding "path: reason" to
// result.failed. D, R, H and P records need nothing, because those changes only happen at commit.
void UndoOne(const Record& r, JournalResult& result) {
  std::string name;
  switch (r.kind) {
    case 'C': {
      if (r.fields.empty()) return;
      Fd dir = internal::OpenParent(r.fields[0], name);
      if (!dir.Ok()) {
        // A missing parent means the created entry is already gone; that is not a failure.
        if (errno != ENOENT) result.failed.push_back(Why(r.fields[0], errno));
        return;
      }
      struct stat st;
      // Nothing at the path means there is nothing to undo.
      if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      const bool ok = ::unlinkat(dir.Get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
      if (ok) {
        ++result.changes;
      } else if (S_ISDIR(st.st_mode) && (errno == ENOTEMPTY || errno == EEXIST)) {
        // A folder the run made now holds what the run did not make (the
        // private temporary folder, another program's files): it stays.
        if (LogEnabled()) LogLine("Kept (not empty): " + r.fields[0]);
      } else {
        result.failed.push_back(Why(r.fields[0], errno));
      }
      return;
    }
    case 'M':
    case 'V': {
      if (r.fields.size() < 2) return;
      // M: the entry and where it was moved aside; V: from and to.
      const std::string& original = r.fields[0];
      const std::string& now = r.fields[1];
      std::string nowName;
      // to is the parent of the original place and from is the parent of the current one; the
      // rename puts the entry back where it was.
      Fd to = internal::OpenParent(original, name);
      Fd from = internal::OpenParent(now, nowName);
      if (!from.Ok() || !to.Ok()) {
        // For V, a missing path is tolerated. For M, every failure is reported, because the entry
        // moved aside is the original.
        if (errno != ENOENT || r.kind == 'M') result.failed.push_back(Why(original, errno));
        return;
      }
      // Records are undone newest first, so a later creation at the original place has already
      // been removed by the time this runs.
      if (::renameat(from.Get(), nowName.c_str(), to.Get(), name.c_str()) != 0) {
        if (errno != ENOENT || r.kind == 'M') result.failed.push_back(Why(original, errno));
        return;
      }
      ++result.changes;
      return;
    }
    case 'X': {
      if (r.fields.empty()) return;
      Process p;
      // Runs the compensation command and waits with no time limit. It is counted whether or not
      // it started.
      if (p.Start(r.fields)) p.Wait(std::chrono::milliseconds(-1));
      ++result.changes;
      return;
    }
    default: return;
  }
}

// Removes the temporary files a killed run was writing (".<name>.~XXXXXXXX",
// not yet renamed into place, so never recorded) from every folder its
// records touch, so the folders it made can go.
void RemoveLeftoversOf(const std::vector<Record>& records) {
  std::vector<std::string> folders;
  for (const Record& r : records) {
    if (r.fields.empty() || (r.kind != 'C' && r.kind != 'M' && r.kind != 'V')) continue;
    for (const std::string& path : r.fields) {
      // The search starts before a trailing "/", so both "/a/b/" and "/a/b.txt" give the parent
      // "/a/".
      const size_t slash = path.rfind('/', path.size() > 1 && path.back() == '/' ? path.size() - 2 : std::string::npos);
      folders.push_back(path.substr(0, slash + 1));
      // A created entry may be a folder, so its own contents are searched as well.
      if (r.kind == 'C') folders.push_back(path.back() == '/' ? path : path + "/");
    }
  }
  // Sorting and then unique searches each folder only once.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) RemoveTempLeftovers(folder, false);
}

// Passes run in order: entries moved aside go first, then deferred file deletions, then deferred
// folder removals. That way, folders emptied by the earlier passes can be removed.
void FinishCommit(const std::vector<Record>& records, JournalResult& result) {
  // Thousands of entries in a few folders: each folder is walked to once.
  FolderWalkCache walkCache;
  for (const Record& r : records) {
    if (r.kind != 'M' || r.fields.size() < 2) continue;
    std::string name;
    Fd dir = internal::OpenParent(r.fields[1], name);
    // A parent that cannot be opened is skipped without being reported.
    if (!dir.Ok()) continue;
    if (!RemoveTree(dir.Get(), name)) result.failed.push_back(Why(r.fields[1], errno));
    else ++result.changes;
  }
  for (const Record& r : records) {
    if (r.kind != 'D' || r.fields.empty()) continue;
    std::string name;
    Fd dir = internal::OpenParent(r.fields[0], name);
    if (!dir.Ok()) continue;
    if (::unlinkat(dir.Get(), name.c_str(), 0) == 0) {
      ++result.changes;
      if (LogEnabled()) LogLine("Deleted: " + r.fields[0]);
    } else if (errno != ENOENT) {
      result.failed.push_back(Why(r.fields[0], errno));
    }
  }
  for (const Record& r : records) {
    if (r.kind != 'R' || r.fields.empty()) continue;
    std::string name;
    Fd dir = internal::OpenParent(r.fields[0], name);
    if (!dir.Ok()) continue;
    // A folder that still holds entries stays, and this is not reported.
    if (::unlinkat(dir.Get(), name.c_str(), AT_REMOVEDIR) == 0) {
      ++result.changes;
      if (LogEnabled()) LogLine("Removed folder: " + r.fields[0]);
    }
  }
}

// Flushes a folder held by an O_PATH handle.
bool SyncFolder(int dirfd) {
  Fd folder(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder.Ok() && ::fsync(folder.Get()) == 0;
}

// Deleting the journal and flushing its folder ends the run for recovery; while the file exists,
// RecoverJournal would act on it.
void RemoveJournalFile(const std::string& path) {
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return;
  ::unlinkat(dir.Get(), name.c_str(), 0);
  SyncFolder(dir.Get());
}

void LogResult(const char* what, const JournalResult& result) {
  if (!LogEnabled()) return;
  LogLine(std::string(what) + ": " + std::to_string(result.changes) + " changes");
  for (const std::string& f : result.failed) LogLine("Not restored: " + f);
}

}  // namespace

std::string JournalFileFor(const std::string& destination) {
  // The lock's key names the journal too.
  std::string lock = FolderLockFile(destination);
  const size_t slash = lock.rfind('/');
  std::string name = lock.substr(slash + 1);
  // A lock file named "k.lock" gives the journal "k.journal" under
  // SystemPath("/var/lib/setup/journals/").
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) name.resize(name.size() - 5);
  return SystemPath("/var/lib/setup/journals/") + name + ".journal";
}

bool BeginJournal(const std::string& path, const std::string& header) {
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  // Only one journal at a time; a second one fails with EBUSY.
  if (j.active) {
    errno = EBUSY;
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash + 1);
  if (!MakeFolders(folder)) return false;
  ::chmod(folder.c_str(), 0700);
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  // O_EXCL makes a journal left by an earlier run fail with EEXIST instead of being overwritten.
  // O_APPEND keeps every line at the end.
  int fd = ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::random_device rd;
  char run[9];
  // A random id in eight hex digits keeps the names moved aside distinct between runs.
  std::snprintf(run, sizeof run, "%08X", unsigned(rd()));
  j.fd = fd;
  j.path = path;
  j.run = run;
  j.counter = 0;
  j.changes = 0;
  j.failAt = EnvNumber("SETUP_TEST_FAIL_CHANGE");
  j.killAt = EnvNumber("SETUP_TEST_KILL_AT_CHANGE");
  j.excluded.clear();
  j.records.clear();
  const std::string line = Line({'H', {header}});
  // The header and the folder entry must be on disk before any change is recorded. Otherwise the
  // file is closed and removed, and errno is kept for the caller.
  if (!internal::WriteAll(fd, line.data(), line.size()) || ::fsync(fd) != 0 || !SyncFolder(dir.Get())) {
    internal::ErrnoKeeper keep;
    ::close(fd);
    ::unlinkat(dir.Get(), name.c_str(), 0);
    j.fd = -1;
    return false;
  }
  j.active = true;
  // Set only once the journal is fully open, so the hooks' quick check never sees a half-started
  // journal.
  internal::journalOn.store(true, std::memory_order_relaxed);
  return true;
}

bool JournalActive() { return internal::journalOn.load(std::memory_order_relaxed); }

// Phase lines are informational: they are not kept in records, write failures are ignored, and
// recovery drops them.
void JournalPhase(const std::string& phase) {
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active) return;
  const std::string line = Line({'P', {phase}});
  (void)internal::WriteAll(j.fd, line.data(), line.size());
}

// Journaling is off only when SETUP_BENCH_NO_JOURNAL is exactly "1" and SysRoot() is not empty.
bool JournalWanted() {
  const char* off = std::getenv("SETUP_BENCH_NO_JOURNAL");
  return !(off && std::string(off) == "1" && !SysRoot().empty());
}

// A compensation record bypasses AppendChange: it is not counted as a change, and the test hooks
// do not apply to it.
void JournalCompensation(const std::vector<std::string>& argv) {
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active || argv.empty()) return;
  Record r{'X', argv};
  const std::string line = Line(r);
  if (internal::WriteAll(j.fd, line.data(), line.size())) j.records.push_back(r);
}

void JournalExclude(const std::string& folder) {
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (j.active) j.excluded.push_back(folder);
}

// While a journal is active, and the path is outside excluded folders, this only writes a D
// record; FinishCommit deletes the file. Otherwise the file is deleted now, after the lock has
// been released.
bool DeleteFileAtCommit(const std::string& path) {
  {
    Journal& j = State();
    std::lock_guard guard(j.mutex);
    if (j.active && !Excluded(j, path)) {
      if (!AppendChange(j, {'D', {path}})) return false;
      if (LogEnabled()) LogLine("Deleted at the end of the run: " + path);
      return true;
    }
  }
  return DeleteFile(path);
}

int JournalChangesOnThisThread() { return changesOnThread; }

int JournalChanges() {
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  return j.changes;
}

namespace {

// Closes the active journal and hands over its records.
std::vector<Record> Close(Journal& j) {
  internal::journalOn.store(false, std::memory_order_relaxed);
  j.active = false;
  if (j.fd >= 0) ::close(j.fd);
  j.fd = -1;
  return std::move(j.records);
}

}  // namespace

JournalResult CommitJournal() {
  Journal& j = State();
  std::unique_lock guard(j.mutex);
  JournalResult result;
  if (!j.active) return result;
  // The COMMIT line is flushed before anything is deleted; from then on, recovery completes the
  // run instead of rolling it back.
  const std::string commit = "COMMIT\n";
  (void)internal::WriteAll(j.fd, commit.data(), commit.size());
  ::fsync(j.fd);
  const std::string path = j.path;
  const int recorded = j.changes;
  const std::vector<Record> records = Close(j);
  // The lock is released before the slow file work, since the journal is already inactive.
  guard.unlock();
  FinishCommit(records, result);
  RemoveJournalFile(path);
  if (LogEnabled()) LogLine("Journal: " + std::to_string(recorded) + " changes recorded");
  LogResult("Committed", result);
  return result;
}

JournalResult RollbackJournal() {
  Journal& j = State();
  std::unique_lock guard(j.mutex);
  JournalResult result;
  if (!j.active) return result;
  const std::string path = j.path;
  const std::vector<Record> records = Close(j);
  guard.unlock();
  // Records are undone newest first, so each change is reversed on top of the state it left
  // behind.
  for (auto it = records.rbegin(); it != records.rend(); ++it) UndoOne(*it, result);
  RemoveJournalFile(path);
  LogResult("Rolled back", result);
  return result;
}

bool RecoverJournal(const std::string& path, JournalResult& result, std::string& what) {
  std::string text;
  {
    std::string name;
    Fd dir = internal::OpenParent(path, name);
    if (!dir.Ok()) return false;
    Fd fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Ok()) return false;
    struct stat st;
    // Only a journal this program wrote as root steers root's renames.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) ||
        std::size_t(st.st_size) > kMaxJournal) {
      errno = EACCES;
      return false;
    }
    // Reads up to the size fstat gave; a short read or an error keeps only what was read.
    text.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    text.resize(done);
  }
  std::vector<Record> records;
  bool committed = false;
  // Only the listed kinds are kept, so H and P lines and unknown lines are dropped. A final line
  // cut short by a crash can still parse with fewer fields; UndoOne and FinishCommit skip records
  // that lack fields.
  for (std::string_view line : internal::SplitText(text, '\n')) {
    if (line == "COMMIT") {
      committed = true;
      continue;
    }
    if (line == "U") {  // the change before did not happen
      if (!records.empty()) records.pop_back();
      continue;
    }
    Record r;
    if (Parse(line, r) &&
        (r.kind == 'M' || r.kind == 'C' || r.kind == 'V' || r.kind == 'R' || r.kind == 'X' || r.kind == 'D'))
      records.push_back(std::move(r));
  }
  // Leftovers are removed first, so the folders the run created are empty when their C records are
  // undone.
  RemoveLeftoversOf(records);
  // A COMMIT line anywhere in the file means the commit had begun, so the deletions are completed
  // instead of rolled back.
  if (committed) {
    what = "completed";
    FinishCommit(records, result);
  } else {
    what = "rolled back";
    for (auto it = records.rbegin(); it != records.rend(); ++it) UndoOne(*it, result);
  }
  RemoveJournalFile(path);
  return true;
}

namespace internal {

std::atomic<bool> journalOn{false};

// kUndoPrefix is seven characters long, so this is a prefix test.
bool IsUndoName(std::string_view name) { return name.compare(0, 7, kUndoPrefix) == 0; }

bool JournalMoveAside(int dirfd, const std::string& path, const std::string& name, bool& movedAside) {
  movedAside = false;
  if (!journalOn.load(std::memory_order_relaxed)) return true;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active || Excluded(j, path)) return true;
  struct stat st;
  // Nothing at name means there is nothing to save; any other stat error refuses the change.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  const std::string aside = std::string(kUndoPrefix) + j.run + "-" + std::to_string(++j.counter);
  const size_t slash = path.rfind('/', path.size() > 1 && path.back() == '/' ? path.size() - 2 : std::string::npos);
  const std::string asidePath = path.substr(0, slash + 1) + aside;
  // The record is written before the rename, so after a crash in between, the undo finds nothing
  // to rename and reports it.
  if (!AppendChange(j, {'M', {path, asidePath}})) return false;
  // RENAME_NOREPLACE never overwrites an entry that already has the name moved aside.
  if (::renameat2(dirfd, name.c_str(), dirfd, aside.c_str(), RENAME_NOREPLACE) != 0) {
    ErrnoKeeper keep;
    // Dropping the record in memory and writing "U" to the file keeps both the same: recovery
    // drops the record just before a "U" line.
    j.records.pop_back();  // nothing was moved
    const std::string line = "U\n";
    (void)internal::WriteAll(j.fd, line.data(), line.size());
    return false;
  }
  movedAside = true;
  return true;
}

bool JournalCreated(const std::string& path) {
  if (!journalOn.load(std::memory_order_relaxed)) return true;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active || Excluded(j, path)) return true;
  // Recorded before the entry appears, so a rollback removes it if it does appear.
  return AppendChange(j, {'C', {path}});
}

bool JournalMoved(const std::string& from, const std::string& to) {
  if (!journalOn.load(std::memory_order_relaxed)) return true;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active) return true;
  // Out of a private working folder: a creation at the target.
  if (Excluded(j, from)) return Excluded(j, to) || AppendChange(j, {'C', {to}});
  return AppendChange(j, {'V', {from, to}});
}

// Scans every deferred deletion and folder removal, comparing with a trailing "/" stripped:
// "/a/b/" matches "/a/b".
bool JournalDeletesAtCommit(const std::string& path) {
  if (!journalOn.load(std::memory_order_relaxed)) return false;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  for (const Record& r : j.records) {
    if ((r.kind != 'D' && r.kind != 'R') || r.fields.empty()) continue;
    std::string_view p = r.fields[0];
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == path) return true;
  }
  return false;
}

// Mirrors the pop_back here in the file: a "U" line makes recovery drop the record before it.
void JournalForgetLast() {
  if (!journalOn.load(std::memory_order_relaxed)) return;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active || j.records.empty()) return;
  j.records.pop_back();
  const std::string line = "U\n";
  (void)internal::WriteAll(j.fd, line.data(), line.size());
}

// The folder is not removed now. The R record makes FinishCommit remove it at commit, while a
// rollback leaves it in place.
bool JournalDeferRemoveFolder(const std::string& path, bool& deferred) {
  deferred = false;
  if (!journalOn.load(std::memory_order_relaxed)) return true;
  Journal& j = State();
  std::lock_guard guard(j.mutex);
  if (!j.active || Excluded(j, path)) return true;
  if (!AppendChange(j, {'R', {path}})) return false;
  deferred = true;
  return true;
}

}  // namespace internal

}  // namespace platform
