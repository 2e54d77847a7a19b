// Files, folders, enumeration, file handles and the pending-operations list.
#include "Platform.h"
#include "Platform.Internal.h"
#include "Platform.Journal.h"
#include "Platform.Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

using internal::ErrnoKeeper;
using internal::Fd;
using internal::WriteAll;

std::string BaseNameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The text of path's folder, for naming a link met below it.
std::string FolderText(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  return p.substr(0, slash + 1);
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

// Whether another open holds a lock on the entry (the file is "in use").
bool InUse(int dirfd, const std::string& name) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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

// Copies the whole of in into the new, empty file out: shared extents where
// the file system can clone (FICLONE), else in the kernel (copy_file_range,
// which may share extents too), else through a buffer when the kernel cannot
// copy between these two files. Both files are at position 0.
bool CopyContents(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) return true;
  bool copied = false;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) {
      copied = true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM))
      return false;
    break;
  }
  return ReadChunks(in, [out](const char* p, size_t n) { return WriteAll(out, p, n); });
}

// Creates a new file with a fresh temporary name in dirfd for the target
// name; returns its fd (mode 0600 until the caller sets the final one). With
// recordIn (the folder's path, ending with "/") the run's journal records the
// temporary file as a creation before it exists, so that a rollback or a
// recovery removes it even when the run never gets to take it away itself.
// mode: the mode to create it with (less the umask), when nothing in it is
// to be private before its final mode is set; folder: the folder's status
// when the walk knows it.
int CreateTemp(int dirfd, const std::string& target, std::string& tempName, const std::string* recordIn = nullptr,
               unsigned mode = 0600, const struct stat* folder = nullptr) {
  for (int i = 0; i < 100; ++i) {
    tempName = internal::TempNameFor(target);
    if (recordIn && !internal::JournalCreated(*recordIn + tempName)) return -1;
    int fd = ::openat(dirfd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      if (folder) internal::AdoptFolderOwner(*folder, dirfd, fd, nullptr);
      else internal::AdoptFolderOwner(dirfd, fd, nullptr);
      return fd;
    }
    if (recordIn) {
      ErrnoKeeper keep;
      internal::JournalForgetLast();
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Copies the open regular file in (st: its status) into a new temporary file
// in dirfd for the target name, with the source's permission bits (never
// set-user-ID or set-group-ID; 0755 for the running program) and times.
// True with temp naming it; false with errno and nothing left. With
// writeback the copy's data start going to the disk at once.
bool CopyIntoTemp(int in, const struct stat& st, bool self, int dirfd, const std::string& target, std::string& temp,
                  const std::string* recordIn = nullptr, bool writeback = false) {
  int out = CreateTemp(dirfd, target, temp, recordIn);
  if (out < 0) return false;
  // A copy never grants rights: set-user-ID and set-group-ID are dropped.
  // The program's copy is a program of whoever makes it: 0755.
  bool ok = CopyContents(in, out) && ::fchmod(out, self ? 0755 : st.st_mode & 01777) == 0;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (writeback) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  {
    ErrnoKeeper keep;
    if (::close(out) != 0 && ok) {
      ok = false;
      keep.saved = errno;
    }
  }
  if (!ok) {
    ErrnoKeeper keep;
    ::unlinkat(dirfd, temp.c_str(), 0);
    temp.clear();
  }
  return ok;
}

// Opens the source of a copy for reading: a regular file (kErrNotRegularFile
// otherwise, never waited on), st receiving its status.
int OpenCopySource(bool self, int srcDir, const std::string& source, const std::string& srcName, struct stat& st) {
  Fd in(self ? ::open(kSelfImage, O_RDONLY | O_CLOEXEC)
             : internal::OpenAt(srcDir, FolderText(source), srcName, O_RDONLY | O_NONBLOCK));
  if (!in.Ok() || ::fstat(in.Get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = kErrNotRegularFile;
    return -1;
  }
  ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);
  return in.Release();
}

// Checks that the entry name of dirfd may be replaced by a new file:
// missing, or a regular file that is writable and not in use (or, with
// linkToo, a link, which the new file replaces as an entry). found receives
// the entry's status when there is one, else a mode of 0.
bool Replaceable(int dirfd, const std::string& dirPath, const std::string& name, bool failIfExists,
                 bool linkToo = false, struct stat* found = nullptr) {
  struct stat own;
  struct stat& st = found ? *found : own;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    st.st_mode = 0;
    return errno == ENOENT;
  }
  if (failIfExists) {
    errno = EEXIST;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (linkToo) return true;
    internal::NoteLink(dirPath + name);
    errno = ELOOP;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = kErrNotRegularFile;
    return false;
  }
  if (!(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  if (InUse(dirfd, name)) {
    errno = EBUSY;
    return false;
  }
  return true;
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
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  struct stat st;
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if (attributes & attr::ReadOnly)
    mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (mode == (st.st_mode & 07777)) return true;
  // Never through a link, even one swapped in since the check.
  return ::fchmodat(dir.Get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  // The running program: the image that runs, whatever its path names now.
  const bool self = source == kSelfImage;
  std::string srcName, dstName;
  Fd srcDir = self ? Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) : internal::OpenParent(source, srcName);
  if (!srcDir.Ok()) return false;
  struct stat src;
  if (self ? ::stat(kSelfImage, &src) != 0 : ::fstatat(srcDir.Get(), srcName.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISDIR(src.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(src.st_mode) && !S_ISLNK(src.st_mode)) {
    errno = kErrNotRegularFile;
    return false;
  }
  Fd dstDir = internal::OpenParent(target, dstName);
  if (!dstDir.Ok() || !Replaceable(dstDir.Get(), FolderText(target), dstName, failIfExists, true)) return false;

  std::string temp;
  if (S_ISLNK(src.st_mode)) {
    std::string linkText(size_t(src.st_size > 0 ? src.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlinkat(srcDir.Get(), srcName.c_str(), linkText.data(), linkText.size());
    if (n < 0) return false;
    linkText.resize(size_t(n));
    for (int i = 0;; ++i) {
      temp = internal::TempNameFor(dstName);
      if (::symlinkat(linkText.c_str(), dstDir.Get(), temp.c_str()) == 0) break;
      if (errno != EEXIST || i > 100) return false;
    }
    internal::AdoptFolderOwner(dstDir.Get(), -1, temp.c_str());
  } else {
    struct stat opened;
    Fd in(OpenCopySource(self, srcDir.Get(), source, srcName, opened));
    if (!in.Ok() || !CopyIntoTemp(in.Get(), opened, self, dstDir.Get(), dstName, temp)) return false;
  }
  const int d = dstDir.Get();
  bool aside = false;
  if ((!failIfExists && !internal::JournalMoveAside(d, target, dstName, aside)) || !internal::JournalCreated(target)) {
    ErrnoKeeper keep;
    ::unlinkat(d, temp.c_str(), 0);
    return false;
  }
  if (failIfExists ? ::renameat2(d, temp.c_str(), d, dstName.c_str(), RENAME_NOREPLACE) != 0
                   : ::renameat(d, temp.c_str(), d, dstName.c_str()) != 0) {
    ErrnoKeeper keep;
    internal::JournalForgetLast();
    ::unlinkat(d, temp.c_str(), 0);
    return false;
  }
  if (LogEnabled()) LogLine("Copied: " + (self ? SelfExePath() : source) + " -> " + target);
  return true;
}

bool PreparedCopy::Prepare(const std::string& source, const std::string& target) {
  Discard();
  const bool self = source == kSelfImage;
  std::string srcName;
  Fd srcDir = self ? Fd() : internal::OpenParent(source, srcName);
  if (!self && !srcDir.Ok()) return false;
  struct stat opened;
  Fd in(OpenCopySource(self, srcDir.Get(), source, srcName, opened));
  if (!in.Ok()) return false;
  std::string name;
  Fd dir = internal::OpenParent(target, name);
  if (!dir.Ok()) return false;
  const std::string folder = FolderText(target);
  std::string temp;
  // Its data go to the disk from now on, not all at the run's next flush.
  if (!CopyIntoTemp(in.Get(), opened, self, dir.Get(), name, temp, &folder, true)) return false;
  dirFd_ = dir.Release();
  target_ = target;
  name_ = name;
  temp_ = temp;
  source_ = self ? SelfExePath() : source;
  size_ = std::uint64_t(opened.st_size);
  return true;
}

std::string PreparedCopy::TempPath() const { return temp_.empty() ? std::string() : FolderText(target_) + temp_; }

bool PreparedCopy::Place() {
  if (temp_.empty()) {
    errno = ENOENT;
    return false;
  }
  // The folder as it is reached now must be the one the copy was made in.
  std::string name;
  Fd dir = internal::OpenParent(target_, name);
  struct stat now, then;
  if (!dir.Ok() || ::fstat(dir.Get(), &now) != 0 || ::fstat(dirFd_, &then) != 0) return false;
  if (now.st_dev != then.st_dev || now.st_ino != then.st_ino) {
    errno = ENOENT;
    return false;
  }
  const int d = dirFd_;
  if (!Replaceable(d, FolderText(target_), name_, false, true)) return false;
  bool aside = false;
  if (!internal::JournalMoveAside(d, target_, name_, aside) || !internal::JournalCreated(target_)) return false;
  if (::renameat(d, temp_.c_str(), d, name_.c_str()) != 0) {
    ErrnoKeeper keep;
    internal::JournalForgetLast();
    return false;
  }
  temp_.clear();
  if (LogEnabled()) LogLine("Copied: " + source_ + " -> " + target_);
  return true;
}

void PreparedCopy::Discard() {
  if (dirFd_ >= 0) {
    ErrnoKeeper keep;
    if (!temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
    ::close(dirFd_);
  }
  dirFd_ = -1;
  temp_.clear();
  size_ = 0;
}

namespace {

bool MoveEntry(const std::string& source, const std::string& target) {
  internal::ForgetWalkedFolders();  // the entry may be a folder on a kept path
  std::string srcName, dstName;
  Fd srcDir = internal::OpenParent(source, srcName);
  if (!srcDir.Ok()) return false;
  Fd dstDir = internal::OpenParent(target, dstName);
  if (!dstDir.Ok()) return false;
  const int s = srcDir.Get(), d = dstDir.Get();
  if (!internal::JournalMoved(source, target)) return false;
  if (::renameat2(s, srcName.c_str(), d, dstName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    // Not moved. Across file systems the copy and the deletion below record
    // themselves.
    ErrnoKeeper keep;
    internal::JournalForgetLast();
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot rename without replacing: test, then rename.
    struct stat st;
    if (::fstatat(d, dstName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return ::renameat(s, srcName.c_str(), d, dstName.c_str()) == 0;
  }
  if (errno != EXDEV) return false;
  struct stat st;
  if (::fstatat(s, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EXDEV;
    return false;
  }
  if (!CopyFile(source, target, true)) return false;
  bool aside = false;
  if (!internal::JournalMoveAside(s, source, srcName, aside) || (!aside && ::unlinkat(s, srcName.c_str(), 0) != 0)) {
    ErrnoKeeper keep;
    ::unlinkat(d, dstName.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

bool MoveFile(const std::string& source, const std::string& target) {
  if (!MoveEntry(source, target)) return false;
  if (LogEnabled()) LogLine("Moved: " + source + " -> " + target);
  return true;
}

bool DeleteFile(const std::string& path) {
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  struct stat st;
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) {
      errno = EACCES;
      return false;
    }
    if (InUse(dir.Get(), name)) {
      errno = EBUSY;
      return false;
    }
  }
  // Under a journal the entry is moved aside, deleted only at the commit.
  bool aside = false;
  if (!internal::JournalMoveAside(dir.Get(), path, name, aside)) return false;
  if (!aside && ::unlinkat(dir.Get(), name.c_str(), 0) != 0) return false;
  if (LogEnabled()) LogLine("Deleted: " + path);
  return true;
}

bool CreateFolder(const std::string& path) {
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok() || !internal::MakeFolderAt(dir.Get(), name.c_str())) return false;
  if (internal::JournalCreated(path)) return true;
  ErrnoKeeper keep;  // a folder the journal does not know is not left
  ::unlinkat(dir.Get(), name.c_str(), AT_REMOVEDIR);
  return false;
}

bool RemoveFolder(const std::string& path) {
  std::string name;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  struct stat st;
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (internal::journalOn.load(std::memory_order_relaxed)) {
    // Under a journal a folder that holds only entries moved aside counts as
    // empty; its removal waits for the commit.
    Fd folder(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Ok()) return false;
    DIR* d = ::fdopendir(::dup(folder.Get()));
    if (!d) return false;
    bool empty = true;
    const std::string prefix = path.back() == '/' ? path : path + "/";
    while (struct dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != ".." && !internal::IsUndoName(n) &&
          !internal::JournalDeletesAtCommit(prefix + std::string(n)))
        empty = false;
    }
    ::closedir(d);
    if (!empty) {
      errno = ENOTEMPTY;
      return false;
    }
    bool deferred = false;
    if (!internal::JournalDeferRemoveFolder(path, deferred)) return false;
    if (deferred) return true;
  }
  if (::unlinkat(dir.Get(), name.c_str(), AT_REMOVEDIR) != 0) return false;
  internal::ForgetWalkedFolders();
  if (LogEnabled()) LogLine("Removed folder: " + path);
  return true;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  Fd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Ok()) return false;
  std::string walked = path[0] == '/' ? "/" : "";
  for (std::string_view piece : internal::SplitText(path, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      errno = EINVAL;
      return false;
    }
    const std::string part(piece);
    if (internal::MakeFolderAt(dir.Get(), part.c_str())) {
      if (!internal::JournalCreated(walked + part)) {
        ErrnoKeeper keep;  // a folder the journal does not know is not left
        ::unlinkat(dir.Get(), part.c_str(), AT_REMOVEDIR);
        return false;
      }
    } else if (errno != EEXIST) {
      return false;
    }
    Fd next(internal::OpenAt(dir.Get(), walked, part, O_PATH | O_DIRECTORY));
    if (!next.Ok()) return false;
    dir = std::move(next);
    walked += part + "/";
  }
  return true;
}

std::string CanonicalPath(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::string();
  }
  std::string full = path[0] == '/' ? path : CurrentDir() + path;
  const bool trailing = full.back() == '/';
  // The longest existing folder at the start, resolved; the rest as spelled.
  std::string head = full, rest;
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    char* real = ::realpath(head.c_str(), nullptr);
    if (real) {
      std::string out = real;
      ::free(real);
      if (!rest.empty()) out += (out.back() == '/' ? "" : "/") + rest;
      if (trailing && out.back() != '/') out += '/';
      return out;
    }
    if (errno != ENOENT || head == "/") return std::string();
    size_t slash = head.rfind('/');
    std::string last = head.substr(slash + 1);
    if (last == "..") {
      errno = EINVAL;
      return std::string();
    }
    if (last != ".") rest = rest.empty() ? last : last + "/" + rest;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

namespace {

// A folder only root can change the entries of: root's, and closed to group
// and others for writing unless the sticky bit keeps them off root's entries.
bool RootsFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// The components of an absolute path; false for a relative one or "..".
bool Components(const std::string& path, std::vector<std::string>& names) {
  if (path.empty() || path[0] != '/') return false;
  for (std::string_view part : internal::SplitText(path, '/')) {
    if (part.empty() || part == ".") continue;
    names.emplace_back(part);
  }
  return true;
}

}  // namespace

int OpenOnlyRootCanChange(const std::string& path) {
  std::vector<std::string> names;
  if (!Components(path, names) || names.empty()) {
    errno = kErrChangeableByOthers;
    return -1;
  }
  // Walked from "/" by handles, every folder entered checked before its
  // entries are trusted. A link is followed only when it is root's and lies
  // in a folder only root can change (only root could have made it, as
  // /bin -> usr/bin): its target is walked the same way, from "/" or from
  // the folder it lies in. Every folder held then has only checked folders
  // above it.
  std::deque<std::string> rest(names.begin(), names.end());
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!dir.Ok() || ::fstat(dir.Get(), &st) != 0) return -1;
  int links = 0;
  while (!rest.empty()) {
    if (!RootsFolder(st)) {
      errno = kErrChangeableByOthers;
      return -1;
    }
    const std::string name = rest.front();
    rest.pop_front();
    struct stat entry;
    if (::fstatat(dir.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(entry.st_mode)) {
      if (entry.st_uid != 0 || ++links > 40) {
        errno = kErrChangeableByOthers;
        return -1;
      }
      std::string target(4096, '\0');
      const ssize_t n = ::readlinkat(dir.Get(), name.c_str(), target.data(), target.size());
      if (n <= 0 || size_t(n) >= target.size()) {
        errno = kErrChangeableByOthers;
        return -1;
      }
      target.resize(size_t(n));
      std::vector<std::string> parts;
      for (std::string_view part : internal::SplitText(target, '/'))
        if (!part.empty() && part != ".") parts.emplace_back(part);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target[0] == '/') {
        dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.Ok() || ::fstat(dir.Get(), &st) != 0) return -1;
      }
      continue;
    }
    const bool last = rest.empty();
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(dir.Get(), name.c_str(), flags));
    if (!next.Ok()) {
      // Swapped for a link since, or a file on the way.
      if (errno == ELOOP || errno == ENOTDIR) errno = kErrChangeableByOthers;
      return -1;
    }
    if (::fstat(next.Get(), &st) != 0) return -1;
    if (last) {
      if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errno = S_ISREG(st.st_mode) ? kErrChangeableByOthers : (S_ISDIR(st.st_mode) ? EISDIR : kErrNotRegularFile);
        return -1;
      }
      ::fcntl(next.Get(), F_SETFL, ::fcntl(next.Get(), F_GETFL) & ~O_NONBLOCK);
      return next.Release();
    }
    dir = std::move(next);
  }
  errno = EISDIR;  // the path ends at a folder
  return -1;
}

bool OnlyRootCanChange(const std::string& path) {
  Fd fd(OpenOnlyRootCanChange(path));
  return fd.Ok();
}

bool OthersCanChangeFolder(const std::string& path) {
  std::vector<std::string> names;
  if (!Components(path, names)) return true;
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!dir.Ok() || ::fstat(dir.Get(), &st) != 0) return true;
  for (const std::string& name : names) {
    if (!RootsFolder(st) || name == "..") return true;
    Fd next(::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link on the way; a missing rest is root's to make, and a file on the
    // way is no folder for anyone (the run reports it where it fails).
    if (!next.Ok()) return errno == ELOOP;
    if (::fstat(next.Get(), &st) != 0) return true;
    dir = std::move(next);
  }
  // The folder itself: another account could change what it holds.
  return !(S_ISDIR(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)));
}

std::string CreatePrivateFolder(const std::string& parent, const std::string& prefix) {
  Fd dir = internal::OpenFolder(parent, O_PATH);
  if (!dir.Ok()) return std::string();
  for (int i = 0; i < 100; ++i) {
    const std::string name = internal::TempNameFor(prefix);
    if (::mkdirat(dir.Get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    Fd made(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.Ok() || ::fchmod(made.Get(), 0700) != 0) {
      ErrnoKeeper keep;
      ::unlinkat(dir.Get(), name.c_str(), AT_REMOVEDIR);
      return std::string();
    }
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    // Its contents are the caller's to remove: the run's journal leaves them.
    JournalExclude(path + name + "/");
    return path + name + "/";
  }
  errno = EEXIST;
  return std::string();
}

bool FreeSpace(const std::string& path, std::int64_t& bytes) {
  std::string folder = path;
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) == 0) {
      bytes = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return false;
    folder = folder.substr(0, slash + 1);
  }
}

bool SyncFileSystem(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!fd.Ok()) fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd.Ok() && ::syncfs(fd.Get()) == 0;
}

namespace {

int RemoveLeftoversIn(int dirfd, int depth, bool recursive, const std::string& keepName, dev_t keepDev,
                      ino_t keepFolder) {
  if (depth > 256) return 0;
  int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return 0;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return 0;
  }
  int removed = 0;
  std::vector<std::string> folders;
  struct stat self;
  const bool keepHere = !keepName.empty() && ::fstat(dirfd, &self) == 0 && self.st_dev == keepDev && self.st_ino == keepFolder;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (keepHere && name == keepName)) continue;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) folders.push_back(name);
    }
    else if (S_ISREG(st.st_mode) && internal::IsTempName(name) && ::unlinkat(dirfd, name.c_str(), 0) == 0)
      ++removed;
  }
  ::closedir(d);
  for (const auto& name : folders) {
    Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.Ok()) removed += RemoveLeftoversIn(sub.Get(), depth + 1, true, keepName, keepDev, keepFolder);
  }
  return removed;
}

}  // namespace

int RemoveTempLeftovers(const std::string& folder, bool recursive, const std::string& keep) {
  Fd dir = internal::OpenFolder(folder, O_RDONLY);
  if (!dir.Ok()) return 0;
  // The file to keep is told by its folder (the same inode) and its name.
  std::string keepName;
  dev_t keepDev = 0;
  ino_t keepFolder = 0;
  if (!keep.empty()) {
    Fd keptIn = internal::OpenParent(keep, keepName);
    struct stat st;
    if (keptIn.Ok() && ::fstat(keptIn.Get(), &st) == 0) {
      keepDev = st.st_dev;
      keepFolder = st.st_ino;
    } else {
      keepName.clear();
    }
  }
  return RemoveLeftoversIn(dir.Get(), 0, recursive, keepName, keepDev, keepFolder);
}

bool ExclusiveLock::Acquire(const std::string& lockFile) {
  Release();
  std::string name;
  Fd dir = internal::OpenParent(lockFile, name);
  if (!dir.Ok()) return false;
  Fd fd(internal::OpenAt(dir.Get(), FolderText(lockFile), name, O_RDWR | O_CREAT | O_NONBLOCK, 0600));
  if (!fd.Ok()) return false;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = kErrNotRegularFile;
    return false;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  fd_ = fd.Release();
  return true;
}

void ExclusiveLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string FolderLockFile(const std::string& canonicalFolder) {
  std::string key = canonicalFolder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // FNV-1a over the path, twice with different bases: a name of fixed length
  // for a path of any length.
  std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "%016llx%016llx.lock", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  // Below a folder only root may write: nobody else can create, hold or
  // replace a lock file there.
  std::string folder = SystemPath("/var/lib/setup/locks/");
  if (!MakeFolders(folder)) return std::string();
  return folder + name;
}

// ---------------------------------------------------------------------------

DirReader::~DirReader() { Close(); }

bool DirReader::Open(const std::string& folder) {
  Close();
  Fd fd = internal::OpenFolder(folder.empty() ? std::string(".") : folder, O_RDONLY);
  if (!fd.Ok()) return false;
  DIR* d = ::fdopendir(fd.Get());
  if (!d) return false;
  dir_ = d;
  fd_ = fd.Release();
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
    if (internal::IsUndoName(e->d_name)) continue;  // moved aside by a run's journal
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

bool WalkTree(const std::string& root, int maxDepth, std::vector<TreeEntry>& entries,
              std::vector<TreeProblem>& problems, const std::function<bool(const std::string&)>& enter) {
  const std::string base = root.empty() || root.back() == '/' ? root : root + "/";
  {
    DirReader first;
    if (!first.Open(base)) return false;
  }
  FolderWalkCache cache;  // folders below one another are opened from their parent
  struct Pending {
    std::string path;  // relative, "" for the root
    int depth;
  };
  std::vector<Pending> stack = {{"", 0}};
  while (!stack.empty()) {
    const Pending folder = std::move(stack.back());
    stack.pop_back();
    DirReader dir;
    if (!dir.Open(base + folder.path)) {
      problems.push_back({folder.path, errno});
      continue;
    }
    const size_t firstChild = stack.size();
    DirEntry entry;
    errno = 0;
    while (dir.Next(entry)) {
      const std::string path = folder.path + entry.name;
      entries.push_back({path, entry.info});
      if ((entry.info.attributes & attr::Directory) && !(entry.info.attributes & attr::SymLink)) {
        if (folder.depth + 1 > maxDepth) {
          problems.push_back({path, kErrTooDeep});
          continue;
        }
        if (!enter || enter(path)) stack.push_back({path + "/", folder.depth + 1});
      }
    }
    if (errno != ENOENT && errno != 0) problems.push_back({folder.path, errno});
    // The folder's subfolders are walked in the order they were found.
    std::reverse(stack.begin() + std::ptrdiff_t(firstChild), stack.end());
  }
  return true;
}

// ---------------------------------------------------------------------------

File::~File() { Close(); }

namespace {

bool TakeShareLock(int fd, Share share) {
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
  if (lockResult != 0) errno = EBUSY;
  return lockResult == 0;
}

}  // namespace

bool File::Open(const std::string& path, Access access, Share share, bool create, unsigned createMode) {
  Close();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (create) {
    std::string name;
    struct stat folder;
    Fd dir = internal::OpenParent(path, name, &folder);
    struct stat old;
    if (!dir.Ok() || !Replaceable(dir.Get(), FolderText(path), name, false, false, &old)) return false;
    // A replaced file keeps its permission bits (never set-user-ID or
    // set-group-ID); a new one is 0644 unless SetMode says otherwise. The
    // temporary file is made 0600 unless the caller names the final mode.
    mode_ = createMode != 0 ? createMode & 07777 : old.st_mode != 0 ? (old.st_mode & 01777) : 0644;
    const unsigned made = createMode != 0 ? createMode & 07777 : 0600;
    std::string temp;
    int fd = CreateTemp(dir.Get(), name, temp, nullptr, made, &folder);
    if (fd < 0) return false;
    createdMode_ = internal::ModesFollowMask(dir.Get(), folder) ? made & ~internal::CreationMask() : ~0u;
    // Nobody else can hold a lock on a file made just now: only a lock of
    // our own needs taking.
    if (share != Share::ReadWrite && share != Share::Write && !TakeShareLock(fd, share)) {
      ::unlinkat(dir.Get(), temp.c_str(), 0);
      ::close(fd);
      errno = EBUSY;
      return false;
    }
    fd_ = fd;
    dirFd_ = dir.Release();
    target_ = name;
    temp_ = temp;
    path_ = path;
    return true;
  }
  int fd;
  if (access == Access::Read) {
    fd = internal::OpenRegularForRead(path, false);
  } else {
    std::string name;
    Fd dir = internal::OpenParent(path, name);
    if (!dir.Ok()) return false;
    struct stat st;
    if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        !(st.st_mode & S_IWUSR)) {
      errno = EACCES;
      return false;
    }
    fd = internal::OpenAt(dir.Get(), FolderText(path), name,
                          (access == Access::Write ? O_WRONLY : O_RDWR) | O_NONBLOCK);
    if (fd >= 0) {
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = kErrNotRegularFile;
        return false;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0) return false;
  if (!TakeShareLock(fd, share)) {
    ::close(fd);
    errno = EBUSY;
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::Commit() {
  if (fd_ < 0 || temp_.empty()) {
    errno = EBADF;
    return false;
  }
  bool aside = false;
  // The mode is set only when openat did not give it already.
  if ((mode_ != createdMode_ && ::fchmod(fd_, mode_t(mode_ & 07777)) != 0) ||
      !internal::JournalMoveAside(dirFd_, path_, target_, aside) || !internal::JournalCreated(path_))
    return false;
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, target_.c_str()) != 0) {
    ErrnoKeeper keep;
    internal::JournalForgetLast();
    return false;
  }
  temp_.clear();
  if (LogEnabled()) LogLine("Wrote: " + path_);
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0) {
    if (!temp_.empty()) {
      ErrnoKeeper keep;
      ::unlinkat(dirFd_, temp_.c_str(), 0);
    }
    ::close(dirFd_);
  }
  dirFd_ = -1;
  temp_.clear();
  target_.clear();
  path_.clear();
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
bool File::StartWriteback() { return ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) == 0; }
bool File::SetMode(unsigned mode) {
  if (!temp_.empty()) {
    // A created file gets its mode when it is committed.
    mode_ = mode & 07777;
    return true;
  }
  return ::fchmod(fd_, mode_t(mode & 07777)) == 0;
}

// ---------------------------------------------------------------------------

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  std::string name, temp;
  Fd dir = internal::OpenParent(path, name);
  if (!dir.Ok()) return false;
  struct stat st;
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  int fd = CreateTemp(dir.Get(), name, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  bool aside = false;
  if (!ok || !internal::JournalMoveAside(dir.Get(), path, name, aside) || !internal::JournalCreated(path) ||
      ::renameat(dir.Get(), temp.c_str(), dir.Get(), name.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlinkat(dir.Get(), temp.c_str(), 0);
    return false;
  }
  int dfd = ::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (LogEnabled()) LogLine("Wrote: " + path);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  int fd = internal::OpenRegularForRead(path, false);
  if (fd < 0) return false;
  data.clear();
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && std::uint64_t(st.st_size) > kWholeFileLimit) {
    ok = false;
    errno = EFBIG;
  }
  // A file that grows while it is read is held to the limit all the same.
  ok = ok && ReadChunks(fd, [&data](const char* p, size_t n) {
    if (data.size() + n > kWholeFileLimit) {
      errno = EFBIG;
      return false;
    }
    data.append(p, n);
    return true;
  });
  ErrnoKeeper keep;
  ::close(fd);
  if (!ok && keep.saved == EFBIG) {
    data.clear();
    if (LogEnabled())
      LogLine("Not read: \"" + path + "\" is larger than " + std::to_string(kWholeFileLimit >> 20) + " MB");
  }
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

int RunPendingOperations(const std::vector<std::string>& keep) {
  // Nothing recorded: nothing to lock or write either.
  struct stat list;
  if (::stat(PendingFile().c_str(), &list) != 0) return 0;
  internal::LockFile lock(PendingLockPath());
  if (!lock.Ok()) return 0;
  int removed = 0;
  std::vector<std::string> left;
  for (const auto& p : ReadPending()) {
    if (std::find(keep.begin(), keep.end(), p) != keep.end()) {
      left.push_back(p);
      continue;
    }
    std::string name;
    internal::Fd dir = internal::OpenParent(p, name);
    struct stat st;
    if (!dir.Ok() || ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    bool ok = ::unlinkat(dir.Get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
    if (ok)
      ++removed;
    else
      left.push_back(p);
  }
  WritePending(left);
  return removed;
}

}  // namespace platform
