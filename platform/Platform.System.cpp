// Locations, users, the temporary folder, the system version, GUIDs and
// dynamic libraries.
#include "Platform.h"
#include "Platform.Internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

namespace platform {
namespace {

std::string Complete(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Under a sandbox an absolute path of the real system moves below the root.
// A home as the account database names it, under the sandbox root, with the
// links of its existing part resolved: what lies below it is then walked
// without links.
std::string MapHome(const std::string& home) {
  std::string mapped = Complete(SystemPath(home.empty() ? "/" : home));
  std::string canonical = CanonicalPath(mapped);
  return canonical.empty() ? mapped : Complete(canonical);
}

bool ParseUid(const std::string& text, unsigned& uid) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFEul) return false;
  uid = unsigned(v);
  return true;
}

// XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop/.
std::string DesktopOf(const std::string& home) {
  std::string text;
  if (ReadWholeFile(home + ".config/user-dirs.dirs", text)) {
    for (std::string_view line : internal::SplitText(text, '\n')) {
      constexpr std::string_view key = "XDG_DESKTOP_DIR=";
      if (line.substr(0, key.size()) != key) continue;
      std::string v(line.substr(key.size()));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.compare(0, 6, "$HOME/") == 0) return Complete(home + v.substr(6));
      // Only a folder inside the home: the file is the user's to write, and
      // Setup runs as root. Anything else names no usable desktop (""): a
      // shortcut meant for it is not made anywhere else.
      if (v.find("/..") != std::string::npos || v.find("../") != std::string::npos) return std::string();
      if (!v.empty() && v[0] == '/') {
        const std::string folder = Complete(SystemPath(v));
        if (folder.compare(0, home.size(), home) == 0) return folder;
      }
      return std::string();
    }
  }
  return home + "Desktop/";
}

std::atomic<bool> createFoldersOnDemand{true};

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetCreateFoldersOnDemand(bool on) { createFoldersOnDemand = on; }
bool CreateFoldersOnDemand() { return createFoldersOnDemand; }

std::string SysRoot() {
  std::string root = Env("SETUP_SYSROOT");
  if (root.empty()) return root;
  // Resolved once per value: the root is trusted as it is spelled, and
  // everything below it is walked without links.
  static std::mutex lock;
  static std::string lastValue, lastRoot;
  std::lock_guard<std::mutex> guard(lock);
  if (root == lastValue && !lastRoot.empty()) return lastRoot;
  lastValue = root;
  if (root[0] != '/') root = CurrentDir() + root;
  root = Complete(root);
  if (CreateFoldersOnDemand() && ::mkdir(root.c_str(), 0755) != 0 && errno == ENOENT) MakeFolders(root);
  std::string canonical = CanonicalPath(root);
  lastRoot = canonical.empty() ? root : Complete(canonical);
  return lastRoot;
}

std::string SystemPath(std::string_view absolute) {
  std::string root = SysRoot();
  if (root.empty()) return std::string(absolute);
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return root + std::string(absolute);
}

unsigned internal::UnprivilegedGroup() {
  struct group gr, *result = nullptr;
  char buf[4096];
  if (::getgrnam_r("nogroup", &gr, buf, sizeof buf, &result) == 0 && result) return result->gr_gid;
  return 65534;
}

Account InvokingUser() {
  unsigned uid = ::getuid();
  if (::geteuid() == 0) {
    unsigned elevating;
    if (ParseUid(Env("PKEXEC_UID"), elevating) || ParseUid(Env("SUDO_UID"), elevating)) uid = elevating;
  }
  Account a;
  a.uid = uid;
  struct passwd pw, *result = nullptr;
  std::string buf(16384, '\0');
  std::string home;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result) {
    a.name = pw.pw_name;
    a.gid = pw.pw_gid;
    home = pw.pw_dir ? pw.pw_dir : "";
  } else {
    // No account entry: nothing of root's is kept for it, the group is the
    // unprivileged one.
    a.name = "user" + std::to_string(uid);
    a.gid = internal::UnprivilegedGroup();
  }
  if (uid == ::getuid() && uid == ::geteuid() && !Env("HOME").empty()) home = Env("HOME");
  if (home.empty() || home[0] != '/') home = "/home/" + a.name;
  a.home = MapHome(home);
  return a;
}

std::vector<Account> UserAccounts() {
  std::vector<Account> out;
  std::string text;
  if (!ReadWholeFile(SystemPath("/etc/passwd"), text)) return out;
  for (std::string_view line : internal::SplitText(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (std::string_view field : internal::SplitText(line, ':')) f.emplace_back(field);
    if (f.size() < 7) continue;
    unsigned uid;
    if (!ParseUid(f[2], uid)) continue;
    if (uid != 0 && (uid < 1000 || uid == 65534)) continue;
    const std::string& home = f[5];
    if (home.empty() || home[0] != '/' || home == "/" || home == "/nonexistent" ||
        home.find("/..") != std::string::npos)
      continue;
    unsigned gid = 0;
    ParseUid(f[3], gid);
    out.push_back({f[0], uid, gid, MapHome(home)});
  }
  return out;
}

std::string ConfigFolderOf(const Account& account) { return Complete(account.home) + ".config/"; }

namespace {

// The folder's path.
std::string FolderPath(Folder folder) {
  std::string path;
  Account user;
  switch (folder) {
    case Folder::UserDesktop:
    case Folder::CommonDesktop:
    case Folder::UserStartMenu:
    case Folder::UserAppData:
    case Folder::UserProfile:
      user = InvokingUser();
      break;
    default: break;
  }
  switch (folder) {
    case Folder::UserDesktop:
    case Folder::CommonDesktop: path = DesktopOf(user.home); break;
    case Folder::UserStartMenu: path = user.home + ".local/share/applications/"; break;
    case Folder::CommonStartMenu:
    case Folder::CommonPrograms: path = SystemPath("/usr/local/share/applications/"); break;
    case Folder::UserAppData: path = ConfigFolderOf(user); break;
    case Folder::UserProfile: path = user.home; break;
    case Folder::ProgramFiles: path = SystemPath("/opt/"); break;
    case Folder::System: path = SystemPath("/usr/lib/"); break;
    case Folder::SettingsStore: path = SystemPath("/var/lib/setup/registry/"); break;
  }
  return path;
}

}  // namespace

std::string RealFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string folder(real);
  std::free(real);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::string();
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return std::string();
  }
  return Complete(folder);
}

std::string SpecialFolderPath(Folder folder) {
  return FolderPath(folder);
}

std::string SpecialFolder(Folder folder) {
  const std::string path = FolderPath(folder);
  if (path.empty()) {  // a desktop the user's settings place outside the home
    errno = EACCES;
    return std::string();
  }
  if (!CreateFoldersOnDemand()) {
    // Nothing to read in a store that does not exist yet; the other folders
    // are only paths until something is written into them.
    if (folder == Folder::SettingsStore && !IsFolder(path)) {
      errno = ENOENT;
      return std::string();
    }
    return path;
  }
  // What MakeFolders makes in the user's home belongs to the user (it takes
  // the owner of the folder it is made in).
  if (!MakeFolders(path)) return std::string();
  return path;
}

namespace {

// The base of the private temporary folder, complete, made canonical when
// it can be resolved.
std::string TempBase() {
  std::string base;
  if (!SysRoot().empty()) {
    base = SystemPath("/tmp/");
  } else {
    base = Env("TMPDIR");
    if (base.empty() || base[0] != '/') base = "/tmp/";
  }
  base = Complete(base);
  if (std::string canonical = CanonicalPath(base); !canonical.empty()) base = Complete(canonical);
  return base;
}

}  // namespace

std::string TempFolderName() { return TempBase() + "setup-" + std::to_string(::geteuid()) + "/"; }

namespace {

// Whether name is a folder (not a link) of uid that no one else can enter.
bool PrivateFolderOf(const std::string& name, unsigned uid) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// The variable that hands a process's fresh private folder on to the copies
// it starts (the uninstaller's copy), so they work in the same folder. A
// value is taken only when it names a private folder of the account with the
// fresh folders' name pattern under the base: it cannot steer anything.
constexpr const char* kFreshTempVariable = "SETUP_PRIVATE_TEMP";

std::mutex freshMutex;
std::map<unsigned, std::string> freshFolders;  // uid -> its fresh folder, complete

// The private temporary folder of uid (gid its group), made when missing.
// The usual name, setup-<uid>, can be made in advance by any account of a
// shared temporary folder; when it is taken by anything but a private folder
// of uid, a fresh folder with a name nobody can guess (setup-<uid>-XXXXXX,
// mkdtemp) serves the process instead, and the copies it starts.
std::string PrivateTempFolder(unsigned uid, unsigned gid) {
  const std::string base = TempBase();
  const std::string prefix = base + "setup-" + std::to_string(uid);
  std::string name = prefix;  // no trailing "/": links are not followed
  if (!CreateFoldersOnDemand() && !IsFolder(name)) return name + "/";
  if (!MakeFolders(base)) return std::string();
  if (::mkdir(name.c_str(), 0700) == 0) {
    if (::chmod(name.c_str(), 0700) != 0) return std::string();
    if (uid != ::geteuid() && ::lchown(name.c_str(), uid, gid) != 0) return std::string();
    return name + "/";
  }
  if (errno != EEXIST) return std::string();
  if (PrivateFolderOf(name, uid)) return name + "/";

  std::lock_guard lock(freshMutex);
  if (auto it = freshFolders.find(uid); it != freshFolders.end() && PrivateFolderOf(it->second, uid))
    return it->second + "/";
  if (uid == ::geteuid()) {
    const std::string inherited = Env(kFreshTempVariable);
    if (inherited.size() == prefix.size() + 7 && inherited.compare(0, prefix.size() + 1, prefix + "-") == 0 &&
        inherited.find('/', prefix.size()) == std::string::npos && PrivateFolderOf(inherited, uid)) {
      freshFolders[uid] = inherited;
      return inherited + "/";
    }
  }
  std::string pattern = prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::string();
  if (uid != ::geteuid() && ::lchown(pattern.c_str(), uid, gid) != 0) {
    internal::ErrnoKeeper keep;
    ::rmdir(pattern.c_str());
    return std::string();
  }
  freshFolders[uid] = pattern;
  if (uid == ::geteuid()) ::setenv(kFreshTempVariable, pattern.c_str(), 1);
  return pattern + "/";
}

}  // namespace

std::string TempFolder() { return PrivateTempFolder(::geteuid(), ::getegid()); }

std::string TempFolderOf(const Account& account) {
  if (account.uid != ::geteuid() && ::geteuid() != 0) {
    errno = EACCES;
    return std::string();
  }
  return PrivateTempFolder(account.uid, account.gid);
}

std::string CreateTempFile(const std::string& folder, std::string_view prefix) {
  // The first three characters of the prefix (code points, not bytes).
  std::string head;
  int chars = 0;
  for (size_t i = 0; i < prefix.size() && chars < 3; ++chars) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(prefix[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    head.append(prefix.substr(i, len));
    i += len;
  }
  for (auto& ch : head)
    if (ch == '/' || ch == '\0') ch = '_';
  std::string dir = Complete(folder);
  std::random_device rd;
  for (int i = 0; i < 1000; ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(rd() & 0xFFFF));
    std::string path = dir + head + hex + ".tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return Complete(buf);
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentDir(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string SelfExePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return std::string();
  buf.resize(size_t(n));
  return buf;
}

Version SystemVersion() {
  Version v;
  std::string text = Env("SETUP_WINVER");
  if (text.empty()) return v;
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (count < 3) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return Version{};
    long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000) n = n * 10 + (text[i++] - '0');
    parts[count++] = int(n);
    if (i == text.size()) break;
    if (text[i] != '.') return Version{};
    ++i;
  }
  if (count < 2 || i < text.size()) return Version{};
  v.major = parts[0];
  v.minor = parts[1];
  v.build = count == 3 ? parts[2] : 0;
  return v;
}

std::chrono::milliseconds FixedPause(std::chrono::milliseconds pause) {
  if (!SysRoot().empty() && Env("SETUP_TEST_SHORT_PAUSES") == "1") return std::min(pause, std::chrono::milliseconds(10));
  return pause;
}

bool IsAdministrator() { return ::geteuid() == 0; }

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool IsWine() { return ::dlsym(RTLD_DEFAULT, "wine_get_version") != nullptr; }

std::string NewGuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[40];
  uuid_unparse_upper(id, text);
  return "{" + std::string(text) + "}";
}

namespace {
std::mutex libMutex;
thread_local std::string libError;
}  // namespace

namespace {

void* Load(const std::string& name) {
  std::lock_guard lock(libMutex);  // dlerror is per thread, the message below is ours
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    libError = e ? e : "cannot load library";
    errno = ENOENT;
  }
  return h;
}

}  // namespace

void* OpenLibrary(const std::string& path) {
  // Root loads only what no other account can change, from the descriptor
  // that was checked.
  internal::Fd checked;
  std::string name = path;
  // A bare name is found by the loader in the system's library folders.
  if (::geteuid() == 0 && path.find('/') != std::string::npos) {
    checked = internal::Fd(OpenOnlyRootCanChange(path[0] == '/' ? path : CurrentDir() + path));
    if (!checked.Ok()) {
      const int e = errno;
      std::lock_guard lock(libMutex);
      libError = "\"" + path + "\": " + ErrorMessage(e);
      if (e == kErrChangeableByOthers) internal::NoteNotStarted(path);
      errno = e;
      return nullptr;
    }
    name = "/proc/self/fd/" + std::to_string(checked.Get());
  }
  return Load(name);
}

void* OpenLibraryFromMemory(const std::string& name, const void* data, std::size_t size) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  auto fail = [&](const std::string& what) -> void* {
    const int e = errno;
    {
      std::lock_guard lock(libMutex);
      libError = what + ": " + std::strerror(e);
    }
    if (fd >= 0) ::close(fd);
    errno = e;
    return nullptr;
  };
  if (fd < 0) return fail("cannot create a memory file for " + name);
  const auto* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + name + " to memory");
    done += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return fail("cannot seal the memory file of " + name);
  void* h = Load("/proc/self/fd/" + std::to_string(fd));  // sealed, and ours alone
  ::close(fd);  // the loaded mapping keeps the file
  return h;
}

void* LibrarySymbol(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

void CloseLibrary(void* module) {
  if (module) ::dlclose(module);
}

std::string LastLibraryError() { return libError; }

std::string ErrorMessage(int code) {
  if (code == kErrNotRegularFile) return "Not a regular file (a FIFO, socket or device)";
  if (code == kErrChangeableByOthers) return "Another account than root can change it";
  if (code == ELOOP && !internal::LinkMet().empty()) return "\"" + internal::LinkMet() + "\" is a symbolic link";
  if (code == ELOOP) return "Is a symbolic link";
  char buf[256];
  return std::string(::strerror_r(code, buf, sizeof buf));
}

std::string ProcessExePath(int pid) {
  if (pid <= 0) return std::string();
  std::string buf(4096, '\0');
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return std::string();
  buf.resize(size_t(n));
  return buf;
}

}  // namespace platform
