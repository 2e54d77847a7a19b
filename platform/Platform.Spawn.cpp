// The spawn service: the unelevated parent of an elevated Setup opens files
// for it with the parent's own rights. A Unix-domain socket in the parent's
// private temporary folder; a request is a 32-bit little-endian length and
// that many bytes of UTF-8 path, answered by one byte when accepted. The
// parent accepts a request only from a root process that descends from the
// process it started for the child.
#include "Platform.Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>

#include "Platform.Internal.h"

namespace platform {
namespace {

constexpr std::uint32_t kMaxRequest = 65536;

bool Address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool ReadFull(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// The parent of a process, from /proc/<pid>/stat; -1 when unknown.
int ParentOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may hold anything: the
  // fields go on after the last ")".
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

bool DescendsFrom(int pid, int ancestor) {
  if (pid <= 0 || ancestor <= 0) return false;
  for (int i = 0; i < 4096 && pid > 1; ++i) {
    if (pid == ancestor) return true;
    pid = ParentOf(pid);
  }
  return pid == ancestor;
}

SpawnServer::~SpawnServer() { Stop(); }

namespace {

// Removes the sockets that services of ended processes left in dir
// (".spawn-<pid>.~XXXXXXXX" whose pid no longer runs).
void RemoveStaleSockets(const std::string& dir) {
  internal::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.Ok()) return;
  DIR* d = ::fdopendir(::dup(folder.Get()));
  if (!d) return;
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(".spawn-", 0) != 0 || !internal::IsTempName(name)) continue;
    const int pid = std::atoi(name.c_str() + 7);
    struct stat st;
    if (pid <= 0 || ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) ::unlinkat(folder.Get(), name.c_str(), 0);
}

}  // namespace

bool SpawnServer::Start(const std::string& folder, Handler handler) {
  Stop();
  handler_ = std::move(handler);
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  RemoveStaleSockets(dir);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  for (int i = 0; i < 100; ++i) {
    token_ = dir + internal::TempNameFor("spawn-" + std::to_string(::getpid()));
    if (!Address(token_, addr)) break;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (::listen(fd, 8) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) break;
      listen_ = fd;
      thread_ = std::thread([this] { Serve(); });
      return true;
    }
    if (errno != EADDRINUSE) break;
  }
  internal::ErrnoKeeper keep;
  ::close(fd);
  token_.clear();
  return false;
}

void SpawnServer::Stop() {
  if (thread_.joinable()) {
    char c = 0;
    ssize_t w = ::write(stopPipe_[1], &c, 1);
    (void)w;
    thread_.join();
  }
  for (int* fd : {&listen_, &stopPipe_[0], &stopPipe_[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  if (!token_.empty()) ::unlink(token_.c_str());
  token_.clear();
}

void SpawnServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    internal::Fd client(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Ok()) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
    const int allowed = allowed_.load();
    if (cred.uid != 0 || !DescendsFrom(cred.pid, allowed)) {
      ++refused_;
      continue;
    }
    timeval timeout{2, 0};
    ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    unsigned char head[4];
    if (!ReadFull(client.Get(), head, 4)) continue;
    const std::uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
    if (size > kMaxRequest) continue;
    std::string path(size, '\0');
    if (size && !ReadFull(client.Get(), path.data(), size)) continue;
    ++served_;
    // The answer lets the child go on: it waits for it, so it is still
    // alive, and its ancestry readable, while it is checked.
    const char ack = 1;
    ssize_t w = ::send(client.Get(), &ack, 1, MSG_NOSIGNAL);
    (void)w;
    if (handler_) handler_(path);
  }
}

bool SendSpawnRequest(const std::string& token, const std::string& path) {
  if (path.size() > kMaxRequest) {
    errno = EINVAL;
    return false;
  }
  sockaddr_un addr;
  if (!Address(token, addr)) return false;
  internal::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Ok() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  unsigned char head[4];
  for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>(path.size() >> (8 * i));
  if (!internal::WriteAll(fd.Get(), head, 4) || !internal::WriteAll(fd.Get(), path.data(), path.size())) return false;
  // Wait for the service's answer (it refuses without one).
  timeval timeout{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char ack = 0;
  if (!ReadFull(fd.Get(), &ack, 1)) {
    errno = EACCES;
    return false;
  }
  return ack == 1;
}

}  // namespace platform
