// Path resolution without links, file-descriptor helpers and the ownership
// of new entries.
#include <fcntl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_map>

#include "Platform.h"
#include "Platform.Internal.h"

namespace platform {

struct FolderWalkCache::State {
  // Folder path as walked ("/a/b", "a/b" for relative ones) to an O_PATH handle.
  std::unordered_map<std::string, internal::Fd> open;
  // Folders (device, inode) known to have no default ACL.
  std::map<std::pair<dev_t, ino_t>, bool> plainModes;
};

namespace internal {
namespace {

thread_local std::string linkMet;
thread_local FolderWalkCache::State* walkCache = nullptr;
constexpr std::size_t kWalkCacheLimit = 512;

int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Splits a path into its components; "." and empty ones are dropped.
bool Components(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  for (std::string_view part : SplitText(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EINVAL;
      return false;
    }
    parts.emplace_back(part);
  }
  return true;
}

std::string Join(bool absolute, const std::vector<std::string>& parts, size_t count) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Walks the first count components of parts from the start folder, or from
// the deepest folder on the way that the thread's FolderWalkCache holds.
Fd Walk(bool absolute, const std::vector<std::string>& parts, size_t count, struct stat* found = nullptr) {
  std::vector<std::string> keys;
  size_t start = 0;
  Fd dir;
  FolderWalkCache::State* cache = absolute ? walkCache : nullptr;  // relative paths move with the folder
  if (cache) {
    keys.reserve(count + 1);
    keys.push_back(absolute ? "/" : "");
    for (size_t i = 0; i < count; ++i)
      keys.push_back((keys.back().empty() || keys.back() == "/" ? keys.back() : keys.back() + "/") + parts[i]);
    for (size_t k = count; k > 0 && !dir.Ok(); --k) {
      auto it = cache->open.find(keys[k]);
      if (it == cache->open.end()) continue;
      struct stat st;
      // Removed since (no name leads to it any more): walk to it again.
      if (::fstat(it->second.Get(), &st) != 0 || st.st_nlink == 0) {
        cache->open.erase(it);
        continue;
      }
      dir = Fd(Duplicate(it->second.Get()));
      if (dir.Ok()) {
        start = k;
        if (found && k == count) *found = st;  // the walk ends here: its status is known
      }
    }
  }
  const size_t known = dir.Ok() ? start : std::size_t(-1);
  if (!dir.Ok()) dir = Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Ok()) return dir;
  for (size_t i = start; i < count; ++i) {
    int next = ::openat(dir.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      struct stat st;
      if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir.Get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        NoteLink(Join(absolute, parts, i + 1));
        err = ELOOP;
      }
      errno = err;
      return Fd();
    }
    dir = Fd(next);
    if (cache) {
      if (cache->open.size() >= kWalkCacheLimit) cache->open.clear();
      Fd kept(Duplicate(dir.Get()));
      if (kept.Ok()) cache->open[keys[i + 1]] = std::move(kept);
    }
  }
  if (found && known != count && ::fstat(dir.Get(), found) != 0) return Fd();
  return dir;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

void ForgetWalkedFolders() {
  if (walkCache) walkCache->open.clear();
}

void NoteLink(std::string path) { linkMet = std::move(path); }
const std::string& LinkMet() { return linkMet; }

Fd OpenParent(const std::string& path, std::string& name, struct stat* folder) {
  std::vector<std::string> parts;
  if (path.empty()) {
    errno = ENOENT;
    return Fd();
  }
  if (!Components(path, parts)) return Fd();
  if (parts.empty()) {
    errno = EINVAL;
    return Fd();
  }
  name = parts.back();
  return Walk(path[0] == '/', parts, parts.size() - 1, folder);
}

Fd OpenFolder(const std::string& path, int flags) {
  std::vector<std::string> parts;
  if (path.empty()) {
    errno = ENOENT;
    return Fd();
  }
  if (!Components(path, parts)) return Fd();
  const bool absolute = path[0] == '/';
  if (parts.empty()) return Fd(::open(absolute ? "/" : ".", flags | O_DIRECTORY | O_CLOEXEC));
  Fd parent = Walk(absolute, parts, parts.size() - 1);
  if (!parent.Ok()) return parent;
  return Fd(OpenAt(parent.Get(), Join(absolute, parts, parts.size() - 1), parts.back(), flags | O_DIRECTORY));
}

int OpenAt(int dirfd, const std::string& dirPath, const std::string& name, int flags, unsigned mode) {
  int fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    NoteLink(dirPath.empty() ? name : (dirPath.back() == '/' ? dirPath : dirPath + "/") + name);
    err = ELOOP;
  }
  errno = err;
  return -1;
}

int OpenRegularForRead(const std::string& path, bool noFollow) {
  int fd;
  if (noFollow) {
    std::string name;
    Fd parent = OpenParent(path, name);
    if (!parent.Ok()) return -1;
    fd = OpenAt(parent.Get(), path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')), name,
                O_RDONLY | O_NONBLOCK);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) NoteLink(path);
  }
  if (fd < 0) return -1;
  errno = 0;
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (err == 0 || !S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : kErrNotRegularFile;
    ::close(fd);
    errno = err;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

thread_local long madeFor[2] = {-1, -1};  // uid, gid of MakeOwnedBy; -1 without one

namespace {

bool RunsAsRoot() {
  static const bool root = ::geteuid() == 0;  // never changes in this program
  return root;
}

}  // namespace

void AdoptFolderOwner(int dirfd, int entryFd, const char* entryName) {
  if (!RunsAsRoot()) return;
  struct stat dir {};
  if (madeFor[0] < 0 && ::fstat(dirfd, &dir) != 0) return;
  AdoptFolderOwner(dir, dirfd, entryFd, entryName);
}

void AdoptFolderOwner(const struct stat& dir, int dirfd, int entryFd, const char* entryName) {
  if (!RunsAsRoot()) return;
  // MakeOwnedBy names the owner outright; otherwise a folder that is not
  // root's gives its owner and group.
  uid_t uid = dir.st_uid;
  gid_t gid = dir.st_gid;
  if (madeFor[0] >= 0) {
    uid = uid_t(madeFor[0]);
    gid = gid_t(madeFor[1]);
  } else if (uid == 0) {
    return;
  }
  ErrnoKeeper keep;
  if (entryFd >= 0)
    (void)::fchown(entryFd, uid, gid);
  else
    (void)::fchownat(dirfd, entryName, uid, gid, AT_SYMLINK_NOFOLLOW);
}

bool MakeFolderAt(int dirfd, const char* name) {
  if (::mkdirat(dirfd, name, 0700) != 0) return false;
  // The mode is set after the fact so the umask has no say; the folder is
  // 0700 until then, so nobody else can get in meanwhile.
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  AdoptFolderOwner(dirfd, fd, name);
  bool ok = ::fchmod(fd, 0755) == 0;
  ErrnoKeeper keep;
  ::close(fd);
  return ok;
}

unsigned CreationMask() {
  static const unsigned mask = [] {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    unsigned value = 0777;
    if (!f) return value;
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &value) == 1) break;
    std::fclose(f);
    return value & 0777;
  }();
  return mask;
}

bool ModesFollowMask(int dirfd, const struct stat& folder) {
  if (!walkCache) return false;
  auto [it, added] = walkCache->plainModes.try_emplace({folder.st_dev, folder.st_ino}, false);
  if (added) {
    ErrnoKeeper keep;
    Fd opened(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    it->second = opened.Ok() && ::fgetxattr(opened.Get(), "system.posix_acl_default", nullptr, 0) < 0 &&
                 (errno == ENODATA || errno == ENOTSUP);
  }
  return it->second;
}

std::string TempNameFor(const std::string& name) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char hex[] = "0123456789ABCDEF";
  // A name near the system's limit of 255 bytes is shortened: the pattern
  // adds 11 bytes, and the temporary name must fit the folder all the same.
  constexpr size_t kRoom = 255 - 11;
  std::string s = "." + name.substr(0, kRoom) + ".~";
  std::uint64_t v = rng();
  for (int i = 0; i < 8; ++i, v >>= 4) s += hex[v & 15];
  return s;
}

bool IsTempName(const std::string& name) {
  if (name.size() < 12 || name[0] != '.') return false;
  const size_t mark = name.size() - 10;
  if (name[mark] != '.' || name[mark + 1] != '~') return false;
  for (size_t i = mark + 2; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'))) return false;
  return true;
}

}  // namespace internal

MakeOwnedBy::MakeOwnedBy(unsigned uid, unsigned gid) : saved_{internal::madeFor[0], internal::madeFor[1]} {
  internal::madeFor[0] = long(uid);
  internal::madeFor[1] = long(gid);
}

MakeOwnedBy::~MakeOwnedBy() {
  internal::madeFor[0] = saved_[0];
  internal::madeFor[1] = saved_[1];
}

FolderWalkCache::FolderWalkCache() : state_(std::make_unique<State>()) {
  if (!internal::walkCache) internal::walkCache = state_.get();
}

FolderWalkCache::~FolderWalkCache() {
  if (internal::walkCache == state_.get()) internal::walkCache = nullptr;
}

}  // namespace platform
