// The operating-system layer: every call the program makes to the system goes
// through here. POSIX implementation.
//
// Conventions:
//  - Functions report failure by their result (false, -1, empty, nullptr) and
//    leave the reason in errno, the "last error" of the caller. Nothing here
//    throws the program's exceptions; only std::bad_alloc can escape.
//  - Paths are UTF-8 text with "/" separators; a folder path the layer returns
//    is complete (ends with "/").
//  - Symbolic links are never followed by enumeration, copy or delete: a link
//    is an entry of its own (a file with the SymLink attribute).
//  - SETUP_SYSROOT moves every system location this layer resolves under one
//    folder (docs/platform.md has the mapping).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// Locations

// The sandbox root from SETUP_SYSROOT, complete, or "" when unset.
std::string SysRoot();
// A system location: the absolute path unchanged, or under the sandbox root.
std::string SystemPath(std::string_view absolute);
// Creates the folder and its missing parents (mode 0755). True when it exists
// as a folder afterwards.
bool MakeFolders(const std::string& path);
// Whether the lookups of this section make the folders they return (the
// sandbox root, special folders, the temporary folder); on by default. A run
// that only reports what it would do turns it off and then writes nothing:
// the lookups give the paths without making them, and the settings store is
// only found when it exists.
void SetCreateFoldersOnDemand(bool on);
bool CreateFoldersOnDemand();

// The account that started Setup: the elevating user (PKEXEC_UID / SUDO_UID)
// when running as root through an elevation helper, else the real user.
struct Account {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string home;  // complete, under the sandbox root when one is set
};
Account InvokingUser();
// Accounts of the passwd file that have a home folder (uid 0 and >= 1000,
// home not "/" nor a nologin placeholder), in file order; homes mapped under
// the sandbox root.
std::vector<Account> UserAccounts();
// The XDG config folder of an account's home (~/.config/), complete.
std::string ConfigFolderOf(const Account& account);

enum class Folder {
  UserDesktop,        // the invoking user's XDG desktop folder
  CommonDesktop,      // same folder: desktops are per user here
  UserStartMenu,      // ~/.local/share/applications/
  CommonStartMenu,    // /usr/local/share/applications/
  CommonPrograms,     // /usr/local/share/applications/
  UserAppData,        // ~/.config/
  UserProfile,        // ~/
  ProgramFiles,       // /opt/
  System,             // /usr/lib/
  SettingsStore,      // /var/lib/setup/registry/
};
// The folder, complete, created on demand; "" with errno when it cannot be made.
std::string SpecialFolder(Folder folder);
// The folder's path, complete, whether it exists or not; makes nothing.
std::string SpecialFolderPath(Folder folder);

// The private temporary folder of the effective user: <base>/setup-<uid>/,
// mode 0700, owned by the user; base is <sysroot>/tmp/ under a sandbox, else
// $TMPDIR or /tmp. An existing folder that is a link, not owned by the user or
// open to others is refused (EACCES). Complete path, or "".
std::string TempFolder();
// The folder TempFolder makes or checks, whether or not it can be used (for
// naming it in messages).
std::string TempFolderName();
// The private temporary folder TempFolder gives an account when it runs
// Setup itself (<base>/setup-<uid>/), made with mode 0700 and owned by the
// account when missing; refused (EACCES) as TempFolder refuses, with the
// account as the owner it must have. Complete path, or "".
std::string TempFolderOf(const Account& account);
// Creates a new empty file named <prefix up to 3 chars><hex>.tmp in folder;
// returns its path or "".
std::string CreateTempFile(const std::string& folder, std::string_view prefix);

std::string CurrentDir();  // complete, "" on failure
// The folder with every link and "." or ".." resolved, complete; "" (errno
// set) when it is no folder.
std::string RealFolder(const std::string& path);
bool SetCurrentDir(const std::string& path);
std::string SelfExePath();  // /proc/self/exe

// ---------------------------------------------------------------------------
// Files

// The layer's own errno values, known to ErrorMessage.
// A FIFO, socket or device stands where a regular file was expected.
constexpr int kErrNotRegularFile = 4097;
// A program or library that root was to run or load fails OnlyRootCanChange:
// an account other than root could have replaced it.
constexpr int kErrChangeableByOthers = 4098;

// Paths the layer writes, copies, deletes or enumerates are walked without
// following a symbolic link in any component (the final one included): a
// link on the way fails with ELOOP, and ErrorMessage(ELOOP) then names the
// link. Folders that are trusted as they are spelled (the destination, the
// sandbox root, homes, the temporary folder) are made canonical once, where
// they are chosen (CanonicalPath), so that only what lies below them is
// checked. Reads of single files (File for reading, ReadWholeFile) follow
// links on the way but never at the final component.

// The program's attribute word.
namespace attr {
constexpr std::uint32_t ReadOnly = 0x01;  // no owner write bit
constexpr std::uint32_t Hidden = 0x02;    // name starts with "."
constexpr std::uint32_t System = 0x04;    // neither a regular file, a folder nor a link
constexpr std::uint32_t Directory = 0x10;
constexpr std::uint32_t Archive = 0x20;
constexpr std::uint32_t Normal = 0x80;
constexpr std::uint32_t SymLink = 0x400;  // a symbolic link (never followed)
}  // namespace attr

struct FileInfo {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch
};

// Attributes of the entry itself (links are not followed); false with errno.
bool GetFileInfo(const std::string& path, FileInfo& info);
// Sets ReadOnly (clears every write bit) or clears it (adds the owner write
// bit); other bits are ignored. Links are left alone (success).
bool SetFileAttributes(const std::string& path, std::uint32_t attributes);

// Copies a file (contents, permission bits without set-user-ID and
// set-group-ID, modification time) through a temporary file beside the
// target and a rename, so the target is never half-written and a link at the
// target is replaced, not written through. A link as source is copied as a
// link. FIFOs, sockets and devices are refused (kErrNotRegularFile). Fails with EEXIST when failIfExists
// and the target exists, EACCES when the target is read-only, EISDIR when it
// is a folder.
// kSelfImage as source copies the running program itself (the file it was
// started from, even when its path has been renamed or replaced since), with
// mode 0755.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);
inline constexpr const char* kSelfImage = "/proc/self/exe";
// A copy made ahead of the moment it is put in place: Prepare copies the
// source (a regular file, or kSelfImage) into a temporary name beside the
// target, as CopyFile does, and starts its writeback; Place later renames it
// over the target after the same checks CopyFile makes there (a folder, a
// read-only or busy file, a FIFO, socket or device at the target refuse it;
// a link is replaced as an entry) and with the same journal records. Under a
// run's journal the temporary name is recorded as a creation before the file
// exists, so a rollback, or the recovery after a kill, removes it. A copy
// that is never placed is removed by Discard and when the object goes. One
// thread may prepare while another waits; the object itself is not shared
// between threads without the caller's own ordering.
class PreparedCopy {
public:
  PreparedCopy() = default;
  ~PreparedCopy() { Discard(); }
  PreparedCopy(const PreparedCopy&) = delete;
  PreparedCopy& operator=(const PreparedCopy&) = delete;
  // False with errno; nothing is left then.
  bool Prepare(const std::string& source, const std::string& target);
  // False with errno; the copy stays prepared then (Discard removes it).
  bool Place();
  void Discard();
  bool Prepared() const { return !temp_.empty(); }
  // The temporary file's complete path while prepared, else "".
  std::string TempPath() const;
  std::uint64_t Size() const { return size_; }

private:
  int dirFd_ = -1;        // the target's folder
  std::string target_;    // as given to Prepare
  std::string name_;      // the target's name in dirFd_
  std::string temp_;      // the temporary name in dirFd_, until placed
  std::string source_;    // for the log
  std::uint64_t size_ = 0;
};
// Renames without replacing (EEXIST); across file systems a file is copied
// and the source removed. Neither path may lead through a link.
bool MoveFile(const std::string& source, const std::string& target);
// Removes a file or a link. Refuses folders (EISDIR), read-only files
// (EACCES) and files in use (EBUSY: another open holds a lock on it).
bool DeleteFile(const std::string& path);
// Makes one folder, mode 0755 whatever the umask; EEXIST when it exists.
bool CreateFolder(const std::string& path);
bool RemoveFolder(const std::string& path);  // empty folders only
// Makes a new folder in parent (walked without links) that only this
// process's user can enter (0700, whatever the umask, never given to the
// parent's owner), named TempNameFor(prefix): ".<prefix>.~XXXXXXXX" with a
// random part. What is made inside it is private from its first byte,
// whatever mode a library gives its files. Complete path, or "" with errno.
std::string CreatePrivateFolder(const std::string& parent, const std::string& prefix);

// While an object of this class lives, the folders that this thread's calls
// walk to (without links, as always) stay open and later calls on the thread
// start from the deepest one already open instead of from "/": writing
// thousands of files into a hundred folders then costs a few system calls a
// file instead of one per path component. A folder found removed (no link
// left to it) is walked to again; RemoveFolder and MoveFile on the thread
// forget every open folder. A folder that another process moves elsewhere
// meanwhile keeps receiving what is written "into" its old path: the
// handle, not the path, is what the walk checked. Not to be nested; at most
// a few hundred folders are kept (then all are forgotten and the walk
// starts over).
class FolderWalkCache {
public:
  FolderWalkCache();
  ~FolderWalkCache();
  FolderWalkCache(const FolderWalkCache&) = delete;
  FolderWalkCache& operator=(const FolderWalkCache&) = delete;

  struct State;  // internal

private:
  std::unique_ptr<State> state_;
};

// What Setup makes in a folder that belongs to another account (a user's
// home) belongs to that account: every file, folder and link this layer
// creates while running as root takes the owner and group of the folder it
// is made in when that folder's owner is not root.

// While an object of this class lives, what this thread makes as root
// belongs to the given account instead, whatever the folder's owner: a
// user's profile is the user's even where a folder above it is root's.
class MakeOwnedBy {
public:
  MakeOwnedBy(unsigned uid, unsigned gid);
  ~MakeOwnedBy();
  MakeOwnedBy(const MakeOwnedBy&) = delete;
  MakeOwnedBy& operator=(const MakeOwnedBy&) = delete;

private:
  long saved_[2];
};

// Removes the temporary files that an interrupted replacement left in
// folder (names of the pattern ".<name>.~XXXXXXXX", regular files only),
// with recursive in its subfolders too, never entering links. Returns how
// many were removed. keep names one such file (complete path) that stays:
// the run's own copy prepared ahead (PreparedCopy).
int RemoveTempLeftovers(const std::string& folder, bool recursive, const std::string& keep = {});
// Whether no account but root can change the regular file at path: the file
// and every folder above it belong to root and are not writable by group or
// others (a root folder with the sticky bit counts as safe: others cannot
// replace root's entries there), and no component is a link that another
// account could have made (see OpenOnlyRootCanChange). What root runs or
// loads as code must pass this.
bool OnlyRootCanChange(const std::string& path);
// Opens the regular file at path for reading (close-on-exec) after checking,
// on the handles it walks, what OnlyRootCanChange checks: every folder from
// "/" down is entered with O_NOFOLLOW and must belong to root and be closed
// to group and others for writing (sticky counts), and the opened file must
// be a regular file of root's that group and others cannot write. A link on
// the way is followed only when it is root's and lies in such a folder, so
// only root could have made it (/bin -> usr/bin); its target is walked and
// checked the same way. Any other link fails the rule. What the
// descriptor refers to is what was checked: run it with fexecve, load it
// through /proc/self/fd. -1 with errno: ENOENT when it does not exist,
// kErrChangeableByOthers when it fails the rule (a link on the way included),
// another errno when it cannot be opened.
int OpenOnlyRootCanChange(const std::string& path);
// Whether another account than root could change the folder at path, or make
// or replace it: an existing component that is not a folder of root's closed
// to group and others (a sticky root folder counts for the entries below it),
// or a link on the way. A missing rest would be made by root in a folder of
// root's. Used for a destination before root writes a program tree there.
bool OthersCanChangeFolder(const std::string& path);
// The bytes an unprivileged writer may still use on the file system that
// holds path (or the nearest folder above it that exists). False with errno.
bool FreeSpace(const std::string& path, std::int64_t& bytes);
// Flushes the file system that holds path to the disk (syncfs).
bool SyncFileSystem(const std::string& path);
// The path with every link and "." / ".." of its existing part resolved;
// the missing rest is appended as it is spelled. A trailing "/" is kept.
// "" with errno when the existing part cannot be resolved.
std::string CanonicalPath(const std::string& path);

// An exclusive lock held from Acquire until the object goes or Release. The
// lock file is created without following links and kept (removing it would
// race with the next holder). Acquire does not wait: EWOULDBLOCK when another
// process holds the lock.
class ExclusiveLock {
public:
  ExclusiveLock() = default;
  ~ExclusiveLock() { Release(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool Acquire(const std::string& lockFile);
  void Release();
  bool Held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};
// The lock file that stands for a folder: one per canonical path, under the
// program's lock folder (<root>/var/lib/setup/locks/).
std::string FolderLockFile(const std::string& canonicalFolder);

// Enumeration of one folder, "." and ".." skipped, in the order the system
// returns the entries.
struct DirEntry {
  std::string name;
  FileInfo info;
};
class DirReader {
public:
  DirReader() = default;
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  bool Open(const std::string& folder);  // false with errno
  bool Next(DirEntry& entry);            // false at the end or on failure
  void Close();
  bool IsOpen() const { return dir_ != nullptr; }

private:
  void* dir_ = nullptr;
  int fd_ = -1;
};

// Every entry below a folder, walked without recursion and without entering
// a link: a folder comes before what it holds. Names are the system's bytes
// ("\\" is a character of a name here, and a name need not be UTF-8), joined
// with "/". A folder more than maxDepth levels below the root is listed but
// not entered, and reported with kErrTooDeep; a folder that cannot be read is
// reported with its errno. Memory grows with the number of entries, not with
// the depth. enter, when given, is asked before each folder is entered.
struct TreeEntry {
  std::string path;  // relative to the root, "/" between names
  FileInfo info;
};
struct TreeProblem {
  std::string path;  // the folder, relative to the root
  int error = 0;     // errno, or kErrTooDeep
};
constexpr int kErrTooDeep = 4099;
// How deep the walks of users' folders go.
constexpr int kWalkDepth = 256;
// False (with errno) when the root itself cannot be read.
bool WalkTree(const std::string& root, int maxDepth, std::vector<TreeEntry>& entries,
              std::vector<TreeProblem>& problems,
              const std::function<bool(const std::string& folder)>& enter = nullptr);

// A file handle. Share modes are advisory locks shared by every process of
// this program: ShareNone takes an exclusive lock, ShareRead a shared one.
enum class Access { Read = 1, Write = 2, ReadWrite = 3 };
enum class Share { None, Read, Write, ReadWrite };
class File {
public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // create: a new file that replaces the one at path when Commit is called.
  // It is written under a temporary name beside the target (the pattern of
  // RemoveTempLeftovers), so the target stays whole until the rename and a
  // failed or interrupted write never cuts it short. A target that cannot be
  // replaced is refused before anything is made: EISDIR (a folder), EACCES
  // (read-only), EBUSY (another open holds a lock on it), kErrNotRegularFile,
  // ELOOP (a link, at the target or on the way). The temporary file is
  // made 0600, so nothing of it is readable by others before Commit gives
  // it its mode; a caller whose file is to be readable anyway names its
  // final mode as createMode, which the file is made with (and Commit then
  // sets only when the umask took bits away).
  // Otherwise the file must exist: a regular file (kErrNotRegularFile for a
  // FIFO, socket or device, which is never waited on); for writing the path
  // is walked without links. A lock conflict fails with EBUSY.
  bool Open(const std::string& path, Access access, Share share, bool create, unsigned createMode = 0);
  // For a created file: sets its mode (0644 unless SetMode said otherwise)
  // and renames it over the target. No flush to the disk: SyncFileSystem
  // does that once for a whole run.
  bool Commit();
  // Closes; a created file that was not committed is removed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  std::int64_t Read(void* buffer, std::int64_t count);  // -1 on failure
  std::int64_t Write(const void* buffer, std::int64_t count);
  std::int64_t Seek(std::int64_t offset, int whence);  // SEEK_SET/CUR/END
  std::int64_t Size();
  bool Truncate(std::int64_t size);
  bool Sync();
  // Starts writing the file's data to the disk without waiting for it
  // (sync_file_range), so a later flush of the file system finds little
  // left to do. Not a flush: nothing is promised to have reached the disk.
  bool StartWriteback();
  // Sets the permission bits of the open file (fchmod).
  bool SetMode(unsigned mode);
  int Handle() const { return fd_; }

private:
  int fd_ = -1;
  int dirFd_ = -1;        // created files: the target's folder
  std::string target_;    // created files: the target's name in dirFd_
  std::string temp_;      // created files: the temporary name, until committed
  std::string path_;      // created files: the target as given to Open
  unsigned mode_ = 0644;  // created files: the mode Commit sets
  unsigned createdMode_ = 0;  // created files: the mode openat gave
};

// Writes a file atomically: temp file beside it, fsync, rename, fsync of the
// folder. The path is walked without links; the target may not be a folder.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
// Reads a regular file whole (kErrNotRegularFile for a FIFO, socket or
// device, never a blocking read). What is read whole is settings and lists,
// often from a folder a user controls: a file larger than kWholeFileLimit
// is not read (EFBIG, said in the log), so no user's file can exhaust the
// memory.
constexpr std::uint64_t kWholeFileLimit = 16u << 20;
bool ReadWholeFile(const std::string& path, std::string& data);

// Records a file for deletion at the next start of the system, in the
// pending-operations list (<root>/var/lib/setup/pending-operations).
bool ScheduleDeleteOnReboot(const std::string& path);
std::vector<std::string> PendingDeletes();
// Carries out the recorded deletions (what the boot-time job runs, and
// Setup when it starts) and clears the list; the paths in keep (files still
// in use by the caller) stay recorded and in place. Returns how many entries
// were removed.
int RunPendingOperations(const std::vector<std::string>& keep = {});

// ---------------------------------------------------------------------------
// Processes

struct Account;
struct SpawnOptions {
  bool captureOutput = false;  // standard output and error into two pipes
  bool searchPath = true;      // a program name without "/" is searched in PATH
  // Standard input, output and error go to /dev/null (what the program
  // prints never mixes into Setup's own output).
  bool discardOutput = false;
  // When this process is root and the child runs as root too, the program
  // must pass OnlyRootCanChange: it is opened once, checked and run from that
  // descriptor (so nothing can be swapped in between). A program that fails
  // is not started: Start fails with kErrChangeableByOthers, the log names
  // it and ProgramsNotStarted() lists it.
  // When set (and this process is root), the child runs as that account:
  // its groups, group and user are set before the program starts, its
  // current folder is the account's home, and HOME, USER and LOGNAME name
  // the account; the rest of the environment is passed on.
  const Account* runAs = nullptr;
};
class Process {
public:
  Process() = default;
  ~Process();  // closes pipes; a running child is left running and reaped later
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Starts argv[0] with argv, never through a shell. False with errno when the
  // program cannot be started (not found, not executable).
  bool Start(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  int Pid() const { return pid_; }
  // Waits up to timeout (negative: without limit) for the child to end. On
  // the main thread the wait runs queued main-thread calls. With captured
  // output, whatever the pipes carry is handed to the sinks while waiting.
  // 0 ended, 1 timed out, 3 failed.
  using Sink = std::function<void(const char*, size_t)>;
  int Wait(std::chrono::milliseconds timeout, const Sink& out = nullptr, const Sink& err = nullptr);
  bool Finished() const;
  int ExitCode() const;  // exit status, 128 + signal for a killed child, -1 while running

  struct State;  // shared with the wait helpers

private:
  std::shared_ptr<State> state_;
  int pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
};

// Starts argv without waiting for it; the child is reaped in the background.
bool StartDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Runs argv and waits; true when it started. exitCode receives its status.
bool RunAndWait(const std::vector<std::string>& argv, int* exitCode = nullptr);
// Searches PATH for a program; "" when absent.
std::string FindProgram(std::string_view name);
// The programs and libraries this process refused to run or load as root
// because another account could change them (kErrChangeableByOthers), in
// the order they were refused, each once.
std::vector<std::string> ProgramsNotStarted();

// ---------------------------------------------------------------------------
// Shell

// The link file extension (".desktop").
std::string LinkExtension();
// Writes a desktop entry: Type=Application, Name (the link's file name
// without extension), Exec= the quoted target, Path= the target's folder,
// Icon= icon when given; executable bit set. Atomic.
bool WriteLink(const std::string& link, const std::string& target, const std::string& icon = "");
// Whether the desktop asks before it starts a launcher lying in the desktop
// folder unless the launcher is marked trusted (XDG_CURRENT_DESKTOP names
// GNOME, Unity, Budgie or Pantheon).
bool DesktopAsksBeforeLaunching();
// Marks a desktop entry trusted for its owner's desktop (gio's
// metadata::trusted), running gio as the entry's owner. False when gio is
// missing or fails.
bool MarkLinkTrusted(const std::string& link);
// Reads Exec of a desktop entry back: its first argument.
bool ReadLink(const std::string& link, std::string& target);
// The same on the entry's text.
bool ParseLinkText(std::string_view text, std::string& target);
// The desktop folder that the text of a user's "user-dirs.dirs" names for
// the home (complete, ending with "/"): a folder inside the home, "" when
// the file names one elsewhere or with "..", home + "Desktop/" when it
// names none.
std::string DesktopFromUserDirs(std::string_view text, const std::string& home);
// Opens a document or URL with the desktop's opener (SETUP_OPENER, else
// xdg-open); does not wait for the opener to finish.
bool OpenDocument(const std::string& documentOrUrl, const SpawnOptions& options = {});
// Refreshes the desktop's caches of applications and file types:
// update-desktop-database on each of the applications folders given that
// exists and belongs to the effective user (a folder of another account is
// not written by a program running with our rights), and
// update-mime-database on the common MIME folder; each only when present.
void RefreshShellCaches(const std::vector<std::string>& applicationFolders);

// ---------------------------------------------------------------------------
// System

struct Version {
  int major = 10, minor = 0, build = 19045;
};
// 10.0 unless SETUP_WINVER ("major.minor[.build]") says otherwise.
Version SystemVersion();
bool IsAdministrator();  // effective uid 0
// A fixed pause of the run as it is to be waited: as given, except in a
// sandboxed test run (SETUP_SYSROOT set) that asks for short pauses with
// SETUP_TEST_SHORT_PAUSES=1, where it is 10 ms. A real system never shortens.
std::chrono::milliseconds FixedPause(std::chrono::milliseconds pause);
// Whether standard input is a terminal a person can answer questions at.
bool StdinIsTerminal();
bool IsWine();
// A new random GUID as 32 upper-case hex digits 8-4-4-4-12 between braces.
std::string NewGuid();

void* OpenLibrary(const std::string& path);  // nullptr with LastLibraryError()
// Loads a library from bytes in memory: they go into an anonymous sealed
// memory file (memfd) that no other process can name or change, and are
// loaded from there. Nothing is written to any folder, so nothing can be
// planted in the library's place and nothing is left behind. nullptr with
// LastLibraryError() when the system refuses.
void* OpenLibraryFromMemory(const std::string& name, const void* data, std::size_t size);
void* LibrarySymbol(void* module, const char* name);
void CloseLibrary(void* module);
std::string LastLibraryError();

// The system's message for an error code. ELOOP names the link that the
// calling thread's last walk stopped at ("'/a/b' is a symbolic link").
std::string ErrorMessage(int code);

// ---------------------------------------------------------------------------
// Top-level windows (X11, only when a display is reachable; libX11 is loaded
// at run time). Without a display nothing is found.

// Whether an X display ($DISPLAY) accepts a connection now.
bool DisplayReachable();
// The same, keeping the connection open until ReleaseDisplay: a program that
// connects again right after (the window toolkit) finds the server as it was.
// An X server whose last client leaves resets itself, and refuses the
// clients that connect while it does; a probe that had closed its own
// connection would make the next connection fail now and then.
bool HoldDisplay();
void ReleaseDisplay();
// A box with the title, the message and an OK button, drawn with Xlib alone
// on $DISPLAY, for errors that come before the window module can load;
// returns when OK (Enter, Escape, Space, a click) or the close box ends it.
// False, at once, when no display can be reached.
bool ShowErrorBox(const std::string& title, const std::string& message);

using WindowId = std::uint64_t;
WindowId FindWindowByClass(const std::string& className);
bool CloseWindow(WindowId window);  // WM_DELETE_WINDOW
int WindowProcessId(WindowId window);  // _NET_WM_PID, -1 when unknown
// Executable of a process (/proc/<pid>/exe), "" when it cannot be read.
std::string ProcessExePath(int pid);

// ---------------------------------------------------------------------------
// Settings store (the registry)

enum class RegRoot { LocalMachine, Users, CurrentUser };
enum class RegView { Default, View32, View64 };  // Default is the 32-bit view
enum class RegType { None = 0, String = 1, ExpandString = 2, DWord = 4, Unknown = -1 };

struct RegValue {
  RegType type = RegType::None;
  std::string text;         // String / ExpandString
  std::uint32_t dword = 0;  // DWord
};

class RegKey;
using RegKeyPtr = std::unique_ptr<RegKey>;

// Key paths split at "\" and "/"; empty components are ignored. Names are
// matched without regard to case (Unicode case folding). Results: nullptr with
// errno ENOENT (missing), EACCES (write access to a read-only store).
RegKeyPtr RegOpen(RegRoot root, RegView view, std::string_view path, bool write);
RegKeyPtr RegCreate(RegRoot root, RegView view, std::string_view path);
// Deletes an empty key (ENOTEMPTY when it has subkeys).
bool RegDelete(RegRoot root, RegView view, std::string_view path);

class RegKey {
public:
  // Subkeys, sorted without regard to case.
  bool SubKeys(std::vector<std::string>& names) const;
  // A subkey relative to this key.
  RegKeyPtr Open(std::string_view path, bool write) const;
  bool DeleteSubKey(std::string_view name) const;
  bool Read(std::string_view name, RegValue& value) const;  // ENOENT when missing
  bool Write(std::string_view name, const RegValue& value) const;
  bool DeleteValue(std::string_view name) const;
  // Value names in the order they were first set.
  bool ValueNames(std::vector<std::string>& names) const;
  const std::string& Folder() const { return folder_; }
  bool Writable() const { return write_; }

  RegKey(std::string folder, bool write) : folder_(std::move(folder)), write_(write) {}

private:
  std::string folder_;  // complete
  bool write_;
};

// Text escaping of the values file, exposed for tests and fuzzing.
std::string RegEscape(std::string_view text);
bool RegUnescape(std::string_view text, std::string& out);
// Parses a values file: the lines of its [Values] section that are not
// values (comments, lines of other tools) are kept as they stand; lines
// outside the section are not part of the format and are dropped when the
// file is written again. Never fails.
struct RegEntry {
  std::string name;
  std::string type;     // "REG_SZ", ...
  std::string payload;  // escaped text after the ":"
};
std::vector<RegEntry> RegParseValues(std::string_view fileText);
std::string RegFormatValues(const std::vector<RegEntry>& entries);

}  // namespace platform
