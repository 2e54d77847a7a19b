// Helpers shared by the platform layer's own sources. Not part of the layer's
// interface: nothing outside platform/ includes this header.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string_view>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// Keeps errno across cleanup calls that may change it.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

// The pieces of text between separators, empty ones included: n separators
// give n + 1 pieces ("a\n" gives "a" and ""). The views point into text.
std::vector<std::string_view> SplitText(std::string_view text, char separator);

// Writes all of size bytes, continuing after interruptions and short
// writes; false with errno on the first failure.
bool WriteAll(int fd, const void* data, std::size_t size);

// An exclusive lock on a lock file (created with mode 0600 when missing),
// held from construction until destruction; an empty path gives a lock that
// is not Ok and leaves errno alone. Serialises read-modify-write
// cycles between the program's processes.
class LockFile {
public:
  explicit LockFile(const std::string& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool Ok() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

}  // namespace platform::internal

namespace platform::internal {

// A file descriptor, closed when the holder goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Ok() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// Records a program or library root refused to run or load because another
// account could change it (ProgramsNotStarted lists them).
void NoteNotStarted(const std::string& path);
// The group of no privilege ("nogroup", else 65534).
unsigned UnprivilegedGroup();

// The run's journal (Platform.Journal.h): the hooks every change of the file
// layer goes through first. Each is a relaxed load when no journal is open.
// False with errno when the change must not happen.
extern std::atomic<bool> journalOn;
// Whether name is an entry the journal moved aside (never enumerated).
bool IsUndoName(std::string_view name);
// Before name in dirfd (whose full path is path) is deleted or replaced:
// renames it aside and records that; movedAside tells whether it did (it
// does not without a journal, or when there is no entry).
bool JournalMoveAside(int dirfd, const std::string& path, const std::string& name, bool& movedAside);
// Before an entry appears at path (a folder: right after it was made).
bool JournalCreated(const std::string& path);
// Before an entry is moved from one path to another.
bool JournalMoved(const std::string& from, const std::string& to);
// The change just recorded did not happen after all (its rename failed).
void JournalForgetLast();
// Whether the entry at path (no trailing "/") goes at the commit: a file
// deleted then, or a folder whose removal waits for it.
bool JournalDeletesAtCommit(const std::string& path);
// Instead of removing a folder: deferred tells whether the removal waits
// for the commit.
bool JournalDeferRemoveFolder(const std::string& path, bool& deferred);

// Path resolution without links. Every path the layer writes, copies,
// deletes or enumerates is walked component by component from "/" (or from
// the current folder for a relative path), each folder entered with
// O_NOFOLLOW, so a link planted anywhere on the way stops the walk instead
// of leading elsewhere. Failures, with errno:
//   ELOOP    a component is a symbolic link; LinkMet() names it
//   ENOTDIR  a component is not a folder
//   ENOENT   a component is missing, or the path is empty
//   EINVAL   the path has a ".." component or no last component ("/")
// The folder that holds the last component, opened O_PATH; name receives
// that last component (a trailing "/" is ignored). folder, when given,
// receives the folder's status, as the walk found it.
Fd OpenParent(const std::string& path, std::string& name, struct ::stat* folder = nullptr);
// The folder itself, opened with the given flags (O_PATH or O_RDONLY, plus
// O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC which are always added).
Fd OpenFolder(const std::string& path, int flags);
// Opens an entry of a folder without following a link at it: flags as for
// openat, O_NOFOLLOW | O_CLOEXEC always added. A link gives ELOOP (noted).
int OpenAt(int dirfd, const std::string& dirPath, const std::string& name, int flags, unsigned mode = 0);
// Forgets the folders the thread's FolderWalkCache holds open, if any:
// called by whatever removes or renames a folder.
void ForgetWalkedFolders();
// Records the link a walk stopped at, for ErrorMessage(ELOOP) on this thread.
void NoteLink(std::string path);
const std::string& LinkMet();

// Opens a regular file for reading without blocking on a FIFO or device:
// O_NONBLOCK for the open, then the type is checked and blocking restored.
// A FIFO, socket or device gives kErrNotRegularFile. With noFollow the path is
// walked as above; otherwise links on the way are followed (the final
// component never is).
int OpenRegularForRead(const std::string& path, bool noFollow);

// The owner a new entry of a folder gets: when this process is root and the
// folder belongs to another account, that account and the folder's group,
// so what Setup makes in a user's folders belongs to the user. Applied to the
// entry (never through a link); failures are ignored.
void AdoptFolderOwner(int dirfd, int entryFd, const char* entryName);
// The same with the folder's status already known.
void AdoptFolderOwner(const struct ::stat& folder, int dirfd, int entryFd, const char* entryName);
// The process's file-creation mask, read once (this program never changes
// it): what openat leaves of a mode. 0777 when it cannot be read, so that
// nothing counts on it.
unsigned CreationMask();
// Whether a file made in the folder (dirfd, its status folder) gets the mode
// openat is given less CreationMask(), not what a default ACL of the folder
// says. Known only while the thread's FolderWalkCache lives (looked up once
// per folder); false otherwise, so that nothing counts on it.
bool ModesFollowMask(int dirfd, const struct ::stat& folder);

// Creates the folder entry name in dirfd with mode 0755 whatever the umask,
// owned as AdoptFolderOwner says; EEXIST when the entry exists.
bool MakeFolderAt(int dirfd, const char* name);

// The temporary-name pattern of replaced files: ".<name>.~XXXXXXXX" with
// eight upper-case hex digits.
std::string TempNameFor(const std::string& name);
bool IsTempName(const std::string& name);

}  // namespace platform::internal
