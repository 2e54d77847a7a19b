// Files, folders, enumeration, file handles and the pending-operations list.
#include "Platform.h"
#include "Platform.Internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace platform {
namespace {

using internal::ErrnoKeeper;
using internal::WriteAll;

std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string RandomHex(int digits) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  std::uint64_t v = rng();
  for (int i = 0; i < digits; ++i, v >>= 4) s += hex[v & 15];
  return s;
}

std::uint32_t AttributesOf(const struct stat& st, const std::string& name) {
  std::uint32_t a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= attr::SymLink;
  } else if (S_ISDIR(st.st_mode)) {
    a |= attr::Directory;
    if (!(st.st_mode & S_IWUSR)) a |= attr::ReadOnly;
  } else if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) a |= attr::ReadOnly;
  } else {
    a |= attr::System;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= attr::Hidden;
  if (a == 0) a = attr::Normal;
  return a;
}

FileInfo InfoOf(const struct stat& st, const std::string& name) {
  FileInfo info;
  info.attributes = AttributesOf(st, name);
  info.size = S_ISDIR(st.st_mode) ? 0 : std::uint64_t(st.st_size);
  info.modified = st.st_mtim.tv_sec;
  return info;
}

// Whether another open holds a lock on the file (the file is "in use").
bool InUse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

// Reads fd to its end, handing each chunk to take; false with errno when a
// read fails, false when take refuses a chunk.
template <class Take>
bool ReadChunks(int fd, Take take) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!take(buf, size_t(n))) return false;
  }
}

bool CopyContents(int in, int out) {
  return ReadChunks(in, [out](const char* p, size_t n) { return WriteAll(out, p, n); });
}

// Creates a new file with a fresh name beside target; returns its fd.
int CreateSibling(const std::string& target, std::string& tempPath, unsigned mode) {
  std::string folder = ParentOf(target);
  if (folder.back() != '/') folder += '/';
  for (int i = 0; i < 100; ++i) {
    tempPath = folder + "." + BaseNameOf(target) + ".~" + RandomHex(8);
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool GetFileInfo(const std::string& path, FileInfo& info) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  info = InfoOf(st, BaseNameOf(path));
  return true;
}

bool SetFileAttributes(const std::string& path, std::uint32_t attributes) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if (attributes & attr::ReadOnly)
    mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (mode == (st.st_mode & 07777)) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  struct stat src;
  if (::lstat(source.c_str(), &src) != 0) return false;
  if (S_ISDIR(src.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(src.st_mode) && !S_ISLNK(src.st_mode)) {
    errno = EPERM;
    return false;
  }
  struct stat dst;
  if (::lstat(target.c_str(), &dst) == 0) {
    if (failIfExists) {
      errno = EEXIST;
      return false;
    }
    if (S_ISDIR(dst.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (S_ISREG(dst.st_mode) && !(dst.st_mode & S_IWUSR)) {
      errno = EACCES;
      return false;
    }
    if (S_ISREG(dst.st_mode) && InUse(target)) {
      errno = EBUSY;
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }

  std::string temp;
  if (S_ISLNK(src.st_mode)) {
    std::string linkText(size_t(src.st_size > 0 ? src.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(source.c_str(), linkText.data(), linkText.size());
    if (n < 0) return false;
    linkText.resize(size_t(n));
    for (int i = 0;; ++i) {
      temp = ParentOf(target) + "/." + BaseNameOf(target) + ".~" + RandomHex(8);
      if (::symlink(linkText.c_str(), temp.c_str()) == 0) break;
      if (errno != EEXIST || i > 100) return false;
    }
  } else {
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = CreateSibling(target, temp, 0600);
    if (out < 0) {
      ErrnoKeeper keep;
      ::close(in);
      return false;
    }
    bool ok = CopyContents(in, out) && ::fchmod(out, src.st_mode & 07777) == 0;
    if (ok) {
      struct timespec times[2] = {src.st_atim, src.st_mtim};
      ::futimens(out, times);
    }
    {
      ErrnoKeeper keep;
      ::close(in);
      if (::close(out) != 0 && ok) {
        ok = false;
        keep.saved = errno;
      }
    }
    if (!ok) {
      ErrnoKeeper keep;
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (failIfExists ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0
                   : ::rename(temp.c_str(), target.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool MoveFile(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot rename without replacing: test, then rename.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
    return ::rename(source.c_str(), target.c_str()) == 0;
  }
  if (errno != EXDEV) return false;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EXDEV;
    return false;
  }
  if (!CopyFile(source, target, true)) return false;
  if (::unlink(source.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

bool DeleteFile(const std::string& path) {
  struct stat st;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) {
      errno = EACCES;
      return false;
    }
    if (InUse(path)) {
      errno = EBUSY;
      return false;
    }
  }
  return ::unlink(path.c_str()) == 0;
}

bool CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool RemoveFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::rmdir(path.c_str()) == 0;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string current = path[0] == '/' ? "/" : "";
  for (std::string_view part : internal::SplitText(path, '/')) {
    if (part.empty()) continue;
    current += part;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return false;
    current += '/';
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

DirReader::~DirReader() { Close(); }

bool DirReader::Open(const std::string& folder) {
  Close();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ErrnoKeeper keep;
    ::close(fd);
    return false;
  }
  dir_ = d;
  fd_ = fd;
  return true;
}

bool DirReader::Next(DirEntry& entry) {
  if (!dir_) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (!e) {
      if (errno == 0) errno = ENOENT;
      return false;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    entry.name = e->d_name;
    entry.info = InfoOf(st, entry.name);
    return true;
  }
}

void DirReader::Close() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  fd_ = -1;
}

// ---------------------------------------------------------------------------

File::~File() { Close(); }

bool File::Open(const std::string& path, Access access, Share share, bool create) {
  Close();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return false;
    }
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && (create || (int(access) & int(Access::Write)))) {
      errno = EACCES;
      return false;
    }
  } else if (!create) {
    return false;
  }
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
  }
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  int lockResult = 0;
  switch (share) {
    case Share::None: lockResult = ::flock(fd, LOCK_EX | LOCK_NB); break;
    case Share::Read: lockResult = ::flock(fd, LOCK_SH | LOCK_NB); break;
    default:
      // Others may read and write: only an exclusive holder stands in the way.
      lockResult = ::flock(fd, LOCK_SH | LOCK_NB);
      if (lockResult == 0) ::flock(fd, LOCK_UN);
      break;
  }
  if (lockResult != 0) {
    ::close(fd);
    errno = EBUSY;
    return false;
  }
  if (create && ::ftruncate(fd, 0) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t File::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::int64_t File::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const char* p = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

std::int64_t File::Seek(std::int64_t offset, int whence) { return ::lseek(fd_, offset, whence); }

std::int64_t File::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Truncate(std::int64_t size) { return ::ftruncate(fd_, size) == 0; }
bool File::Sync() { return ::fsync(fd_) == 0; }
bool File::SetMode(unsigned mode) { return ::fchmod(fd_, mode_t(mode & 07777)) == 0; }

// ---------------------------------------------------------------------------

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  std::string temp;
  int fd = CreateSibling(path, temp, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlink(temp.c_str());
    return false;
  }
  int dfd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data.clear();
  bool ok = ReadChunks(fd, [&data](const char* p, size_t n) {
    data.append(p, n);
    return true;
  });
  ErrnoKeeper keep;
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------------------
// Pending operations: one escaped path per line.

namespace {

std::string PendingFile() { return SystemPath("/var/lib/setup/pending-operations"); }

// Serialises read-modify-write of the list between processes.
std::string PendingLockPath() {
  std::string folder = SystemPath("/var/lib/setup/");
  return MakeFolders(folder) ? folder + ".pending.lock" : std::string();
}

std::vector<std::string> ReadPending() {
  std::vector<std::string> out;
  std::string text;
  if (!ReadWholeFile(PendingFile(), text)) return out;
  for (std::string_view line : internal::SplitText(text, '\n')) {
    std::string path;
    if (!line.empty() && RegUnescape(line, path) && !path.empty()) out.push_back(path);
  }
  return out;
}

bool WritePending(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += RegEscape(p) + "\n";
  return WriteFileAtomic(PendingFile(), text, 0600);
}

}  // namespace

bool ScheduleDeleteOnReboot(const std::string& path) {
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  internal::LockFile lock(PendingLockPath());
  if (!lock.Ok()) return false;
  auto paths = ReadPending();
  for (const auto& p : paths)
    if (p == path) return true;
  paths.push_back(path);
  return WritePending(paths);
}

std::vector<std::string> PendingDeletes() {
  internal::LockFile lock(PendingLockPath());
  return ReadPending();
}

int RunPendingOperations() {
  internal::LockFile lock(PendingLockPath());
  if (!lock.Ok()) return 0;
  int removed = 0;
  std::vector<std::string> left;
  for (const auto& p : ReadPending()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;  // already gone
    bool ok = S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) == 0 : ::unlink(p.c_str()) == 0;
    if (ok)
      ++removed;
    else
      left.push_back(p);
  }
  WritePending(left);
  return removed;
}

}  // namespace platform
