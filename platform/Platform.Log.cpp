#include "Platform.Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "Platform.h"
#include "Platform.Internal.h"

namespace platform {

namespace internal {
std::atomic<bool> logEnabled{false};
}

namespace {

std::mutex logLock;
int logFd = -1;
std::string logPath;

// "yyyy-mm-dd hh:mm:ss.mmm [pid] "
std::string LinePrefix() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03ld [%d] ", ms, int(::getpid()));
  return text;
}

// Folders whose entries the log does not name (other users' homes, when the
// log belongs to one user), with the account each belongs to and how many
// entries were left out.
struct PrivateFolder {
  std::string folder, user;
  long omitted = 0;
};
std::vector<PrivateFolder> privateFolders;

// The line for each private folder entries were left out of, once.
void WriteOmittedLocked() {
  for (PrivateFolder& p : privateFolders) {
    if (p.omitted == 0 || logFd < 0) continue;
    const std::string line = LinePrefix() + p.user + "'s profile: " + std::to_string(p.omitted) +
                             (p.omitted == 1 ? " entry" : " entries") + " (not named in this user's log)\n";
    p.omitted = 0;
    if (!internal::WriteAll(logFd, line.data(), line.size())) return;
  }
}

void CloseLocked() {
  internal::logEnabled.store(false, std::memory_order_relaxed);
  WriteOmittedLocked();
  privateFolders.clear();
  if (logFd >= 0) ::close(logFd);
  logFd = -1;
  logPath.clear();
}

}  // namespace

bool OpenLog(const std::string& path, bool createNew, const Account* owner) {
  std::lock_guard guard(logLock);
  CloseLocked();
  std::string name;
  internal::Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // A file that is there is appended to; one that is not is made here.
  int flags = O_WRONLY | O_APPEND | O_NONBLOCK;
  bool created = false;
  int fd = createNew ? -1 : internal::OpenAt(dir.Get(), folder, name, flags);
  if (fd < 0 && (createNew || errno == ENOENT)) {
    fd = internal::OpenAt(dir.Get(), folder, name, flags | O_CREAT | O_EXCL, 0600);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST && !createNew) fd = internal::OpenAt(dir.Get(), folder, name, flags);
  }
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer.
    if (errno == ENXIO) errno = kErrNotRegularFile;
    return false;
  }
  internal::Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = kErrNotRegularFile;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (created) {
    // The mode whatever the umask; a log made by root belongs to the user
    // who started Setup.
    if (::fchmod(fd, 0600) != 0) return false;
    if (owner && ::geteuid() == 0 && owner->uid != 0 && ::fchown(fd, owner->uid, owner->gid) != 0) return false;
  }
  logFd = file.Release();
  logPath = path;
  internal::logEnabled.store(true, std::memory_order_relaxed);
  return true;
}

std::string LogPath() {
  std::lock_guard guard(logLock);
  return logPath;
}

void SetLogPrivateFolders(const std::vector<std::pair<std::string, std::string>>& folders) {
  std::lock_guard guard(logLock);
  privateFolders.clear();
  for (const auto& [folder, user] : folders)
    if (!folder.empty()) privateFolders.push_back({folder, user, 0});
}

void LogLine(std::string_view text) {
  if (!LogEnabled()) return;
  {
    std::lock_guard guard(logLock);
    for (PrivateFolder& p : privateFolders)
      if (text.find(p.folder) != std::string_view::npos) {
        ++p.omitted;
        return;
      }
  }
  const std::string prefix = LinePrefix();
  // Following lines of a text are indented under the first.
  std::string entry = prefix;
  entry.reserve(prefix.size() + text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      if (i + 1 == text.size()) break;
      entry += '\n';
      entry.append(prefix.size(), ' ');
      continue;
    }
    entry += c;
  }
  entry += '\n';
  std::lock_guard guard(logLock);
  if (logFd < 0) return;
  if (!internal::WriteAll(logFd, entry.data(), entry.size())) {
    const int code = errno;
    std::fprintf(stderr, "Setup: the log \"%s\" cannot be written: %s\n", logPath.c_str(), ErrorMessage(code).c_str());
    std::fflush(stderr);
    CloseLocked();
  }
}

void CloseLog() {
  std::lock_guard guard(logLock);
  CloseLocked();
}

}  // namespace platform
