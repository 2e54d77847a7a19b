// TSetup: the state of one run, shared by the entry point, the wizard, the
// worker thread and the actions, and the path by which the worker reports to
// the user interface.
//
// Threads: TSetup is created, used and destroyed on the main thread. The
// worker reads Mode, Flags, DestPath, Options, ProductInfo and Resources
// without locks once the run has started (they no longer change), sends
// notifications, and appends to Errors right before it sends inFinished.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.ProductInfo.h"
#include "Setup.Core.Resources.h"

class TQELIniFile;
class TQELStringList;
class TSetupExtractHelper;
class TSetupThread;
class TSetupUninstallerCopy;

enum TSetupMode : std::uint8_t { smInstall = 0, smUninstall = 1 };

enum TSetupFlag : int { sfAuto = 0, sfPortable = 1, sfUpdate = 2, sfSilent = 3, sfRun = 4, sfNoBackup = 5 };
using TSetupFlags = std::uint8_t;  // bit n = flag n
constexpr TSetupFlags FlagBit(TSetupFlag f) { return TSetupFlags(1u << f); }

enum TSetupState : std::uint8_t { ssIdle = 0, ssRunning = 1, ssFinished = 2 };

// Notification codes.
enum : int {
  inFinished = 1,         // Data 1 when the run was cancelled
  inProgress = 2,         // (overall shl 16) or current, each 0..100
  inStatusText = 4,       // Data: address of a const std::string, valid during the call
  inStateChanged = 5,     // Data 0
  inProgressChanged = 6,  // Data 0
};

// A party that wants to hear about the run. Called on the main thread.
class IInstallerNotify {
public:
  virtual ~IInstallerNotify() = default;
  virtual void HandleNotify(int code, std::intptr_t data) = 0;
};

class TSetup {
public:
  // Makes this object CurrentSetup, opens the resources (resources, when
  // given, replaces opening the running executable's packages), creates the
  // product information from ProductInfoClass and decides mode and flags from
  // the parameters. Must run on the main thread ("Cannot create window in
  // non-main thread" otherwise).
  explicit TSetup(const std::string& parameters, std::unique_ptr<TSetupResources> resources = nullptr);
  ~TSetup();
  TSetup(const TSetup&) = delete;
  TSetup& operator=(const TSetup&) = delete;

  TSetupMode Mode() const { return mode_; }
  TSetupFlags Flags() const { return flags_; }
  TSetupState State() const { return state_; }
  const std::string& DestPath() const { return destPath_; }
  TQELIniFile& Options() { return *options_; }
  TQELStringList& Errors() { return *errors_; }
  TSetupProductInfo& ProductInfo() { return *productInfo_; }
  // Read-only once the languages are initialised.
  TSetupResources& Resources() const { return *resources_; }
  TSetupExtractHelper& ExtractHelper() { return *extractHelper_; }
  TSetupThread* Thread() { return thread_.get(); }
  // The uninstaller the run copies ahead (the worker starts it).
  TSetupUninstallerCopy& UninstallerCopy() { return *uninstallerCopy_; }

  // Sets the destination (absolute, "/" between names, ending with "/") and
  // derives Update and Portable from what is installed there. The same text
  // as now does nothing. A folder name that path expansion would change (a
  // character not allowed in file names, a leading space, a trailing dot or
  // space, bytes that are not UTF-8) raises EInstallerInstallError and leaves
  // the destination as it was: every expansion of "$DEST" is DestPath.
  void SetDestPath(const std::string& path);
  // Removes Update when the destination cannot be updated and Portable when it
  // lies in a program-files folder; returns IsDestInProgramFiles.
  bool ValidateFlags();
  bool IsDestInProgramFiles() const;

  bool HasFlag(int flag) const;
  void SetFlag(TSetupFlag flag, bool on);
  // Raises "Invalid Arguments" when Auto or Silent would change.
  void SetFlags(TSetupFlags flags);

  // Starts the worker thread once ("DestPath is empty" without a destination),
  // after the installer's file and its product package have passed their
  // checksums (TSetupResources::WaitForProductChecked, which raises when
  // either is damaged);
  // with wait, returns when it has ended, running its notifications meanwhile.
  void Start(bool wait);
  // Terminates the worker thread, waits for it (delivering its last
  // notifications) and frees it. Without a thread does nothing.
  void Stop();

  bool HasErrors() const;
  // Counts a file the run was to write or delete and left as it was (Ignore
  // at the prompt, a file that cannot be deleted); any thread.
  void NoteFileLeft() { filesLeft_.fetch_add(1, std::memory_order_relaxed); }
  int FilesLeft() const { return filesLeft_.load(std::memory_order_relaxed); }
  // Counts an entry the run left as it was, saying which and why (a user's
  // file that cannot be archived, copied or removed): the line goes into the
  // log now, and onto the finish page and standard error at the end. Any
  // thread.
  void NoteLeft(const std::string& what);
  std::vector<std::string> LeftBehind() const;
  // Launches the programs of the script's Actions group that the options
  // (section "Actions") select; the default is on only after an automatic
  // update with Run. Nothing after errors or in uninstall mode.
  void RunPostInstall();

  void AddNotify(IInstallerNotify* sink);
  void RemoveNotify(IInstallerNotify* sink);
  // Delivers a notification to every sink on the main thread; from another
  // thread the caller waits until that has happened.
  void SendNotification(int code, std::intptr_t data);
  void SendNotificationText(int code, const std::string& text);

  // How RunPostInstall starts a program (the spawn service by default).
  std::function<void(const std::string&)> Launcher;

private:
  void AnalyzeCommandLine(const std::string& parameters);
  void BroadcastNotification(int code, std::intptr_t data);

  std::unique_ptr<TQELIniFile> options_;
  std::string destPath_;
  std::unique_ptr<TQELStringList> errors_;
  std::vector<IInstallerNotify*> sinks_;
  std::recursive_mutex lock_;
  TSetupMode mode_ = smInstall;
  TSetupFlags flags_ = 0;
  std::unique_ptr<TSetupProductInfo> productInfo_;
  std::unique_ptr<TSetupResources> resources_;
  std::unique_ptr<TSetupExtractHelper> extractHelper_;  // freed before the resources
  std::unique_ptr<TSetupUninstallerCopy> uninstallerCopy_;  // uses the extraction helper
  TSetupState state_ = ssIdle;
  std::atomic<int> filesLeft_{0};
  mutable std::mutex leftLock_;
  std::vector<std::string> left_;
  std::unique_ptr<TSetupThread> thread_;
  platform::ExclusiveLock runLock_;  // held from Start until the end of the process's setup
};

// The one TSetup of the process, or null.
extern TSetup* CurrentSetup;

// Appends text to CurrentSetup's error list.
void AddSetupError(const std::string& text);

class EOSError;
// An operating-system error as a sentence in the user's language that names
// the file it concerns (the target of a copy): "There is not enough space on
// the disk to write "/opt/ORVO/Uninstall.exe"." The language texts
// Common/OS1..OS7 give the wording (English without them); the error's code
// is not in it (the log keeps the whole error).
std::string SystemErrorText(const EOSError& error);
