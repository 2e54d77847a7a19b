#include "Setup.Core.h"

#include <cerrno>

#include "MainThreadQueue.h"
#include "Platform.Journal.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Text.h"
#include "QEL.Utils.CommandLine.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Spawn.h"
#include "Setup.Core.Thread.h"
#include "Setup.Core.Uninstall.h"

TSetup* CurrentSetup = nullptr;

void AddSetupError(const std::string& text) {
  SetupLog("Error: " + text);
  if (CurrentSetup) CurrentSetup->Errors().Add(text);
}

std::string SystemErrorText(const EOSError& error) {
  auto text = [](const char* key, const char* english) {
    const std::string t = CurrentSetup ? CurrentSetup->Resources().GetText("Common", key) : std::string();
    return t.empty() ? std::string(english) : t;
  };
  // The file: the context, or the target of "source -> target"; a context
  // that names no path is a sentence of its own.
  std::string file = error.Context();
  if (const size_t arrow = file.rfind(" -> "); arrow != std::string::npos) file = file.substr(arrow + 4);
  const bool isPath = !file.empty() && file.find('/') != std::string::npos && file.find('\n') == std::string::npos;
  const std::string reason = platform::ErrorMessage(error.Code());
  if (!isPath) {
    std::string t = Format(text("OS7", "The operation failed: %s."), reason);
    return error.Context().empty() ? t : t + " " + error.Context();
  }
  switch (error.Code()) {
    case ENOSPC:
    case EDQUOT: return Format(text("OS1", "There is not enough space on the disk to write \"%s\"."), file);
    case EACCES:
    case EPERM: return Format(text("OS2", "Setup is not allowed to change \"%s\"."), file);
    case EROFS: return Format(text("OS3", "\"%s\" lies on a disk that can only be read."), file);
    case ENOENT:
    case ENOTDIR: return Format(text("OS4", "\"%s\" does not exist."), file);
    case EBUSY:
    case ETXTBSY: return Format(text("OS5", "\"%s\" is in use by another program."), file);
    default: return Format(text("OS6", "Setup could not change \"%s\": %s."), file, reason);
  }
}

TSetup::TSetup(const std::string& parameters, std::unique_ptr<TSetupResources> resources) {
  if (!platform::IsMainThread()) throw Exception("Cannot create window in non-main thread");
  CurrentSetup = this;
  try {
    options_ = std::make_unique<TQELIniFile>();
    errors_ = std::make_unique<TQELStringList>();
    if (!ProductInfoClass) throw EInstallerGeneralError("Setup is malformed");
    productInfo_ = ProductInfoClass();
    resources_ = resources ? std::move(resources) : TSetupResources::Open();
    extractHelper_ = std::make_unique<TSetupExtractHelper>();
    uninstallerCopy_ = std::make_unique<TSetupUninstallerCopy>();
    Launcher = [](const std::string& fileName) { TSetupSpawnService::Execute(fileName); };
    AnalyzeCommandLine(parameters);
  } catch (...) {
    CurrentSetup = nullptr;
    throw;
  }
}

TSetup::~TSetup() {
  thread_.reset();  // terminates the worker and waits for it
  uninstallerCopy_->Finish();
  if (CurrentSetup == this) CurrentSetup = nullptr;
}

void TSetup::AnalyzeCommandLine(const std::string& parameters) {
  std::string value;
  if (resources_->IsUninstallerPackage()) {
    mode_ = smUninstall;
    flags_ = 0;
    if (HasSwitch(parameters, "AUTO")) {
      flags_ |= FlagBit(sfAuto);
      if (HasSwitch(parameters, "SILENT")) flags_ |= FlagBit(sfSilent);
    }
    return;
  }
  mode_ = smInstall;
  // An installation needs the program-files folder: it holds the default
  // destination and decides Portable.
  if (const std::string error = resources_->ProgramsPathError(); !error.empty()) throw EInstallerGeneralError(error);
  if (GetSwitchValue(parameters, "AUTO", value)) {
    flags_ = FlagBit(sfAuto);
    if (value.empty()) value = productInfo_->GetDefaultPath();
    SetDestPath(value);
    if (HasSwitch(parameters, "NOBACKUP")) flags_ |= FlagBit(sfNoBackup);
    if (HasSwitch(parameters, "RUN")) flags_ |= FlagBit(sfRun);
    if (HasSwitch(parameters, "UPDATE")) {
      if (!productInfo_->CanUpdate())
        throw EInstallerUpdateError(Format("Cannot install update on v%s", productInfo_->GetInstalledVersionText()));
    } else {
      if (HasSwitch(parameters, "PORTABLE")) flags_ |= FlagBit(sfPortable);
      if (HasSwitch(parameters, "SILENT")) flags_ |= FlagBit(sfSilent);
    }
    // Portable may have been added above for a folder where it cannot apply.
    ValidateFlags();
    return;
  }
  flags_ = FlagBit(sfUpdate);
  SetDestPath(productInfo_->GetDefaultPath());
}

namespace {

// Why a folder name would come out of path expansion changed, "" when it
// comes out as it is. Expansion cleans every component of a path
// (qeValidateFileName), so a destination whose names it would change puts
// part of an installation into another folder.
std::string UnusableFolderNameReason(const std::string& name) {
  if (!IsValidUtf8(name)) return "holds bytes that are not UTF-8 text";
  if (qeValidateFileName(name) == name) return std::string();
  for (size_t i = 0; i < name.size();) {
    char32_t c = NextCodePoint(name, i);
    if (c < 32) return "holds a control character";
    if (c < 128 && std::string_view("\"<>*:?|").find(char(c)) != std::string_view::npos)
      return Format("holds the character %s", std::string(1, char(c)));
  }
  if (name.front() == ' ') return "begins with a space";
  if (name.back() == ' ' || name.back() == '.') return "ends with a dot or a space";
  if (Utf16Length(name) > 260) return "is longer than 260 characters";
  return "is not a usable folder name";
}

// The folder text in the form every path expansion of "$DEST" gives back:
// "/" between the names, no empty, "." or ".." names. A name that expansion
// would change makes the destination unusable (EInstallerInstallError naming
// shown, the destination as given).
std::string NormalFolder(const std::string& text, const std::string& shown) {
  std::string folder = "/";
  for (const std::string& name : qeSplitPathNames(text)) {
    std::string reason = UnusableFolderNameReason(name);
    if (!reason.empty())
      throw EInstallerInstallError(
          Format("The destination folder \"%s\" cannot be used: the name \"%s\" %s.", shown, name, reason));
    folder += name + "/";
  }
  return folder;
}

}  // namespace

// The destination as a complete, absolute folder. A relative destination is
// taken against the current folder: the installation records its folder in
// the installed-program entry and the uninstaller, where a relative path
// would point elsewhere later. Links in the existing part are resolved once,
// here, so every path below the destination is then walked without
// following any; the resolved names must be usable too.
static std::string DestinationFolder(const std::string& path) {
  std::string text = path;
  if (text.empty() || !qeIsPathDelimiter(text[0])) text = qeIncludeTrailingPathDelimiter(qeGetCurrentDir()) + text;
  std::string folder = NormalFolder(text, path);
  const std::string canonical = platform::CanonicalPath(folder);
  if (!canonical.empty() && canonical != folder) folder = NormalFolder(canonical, path);
  return folder;
}

namespace {

// Finishes what a killed run left on dest: its journal is rolled back (or,
// past the commit, completed) before anything looks at the installation, so
// the installation is seen as it was before that run, or after it. A run
// that is still going holds the folder's lock and is left alone.
void RecoverInterruptedRun(const std::string& dest, platform::ExclusiveLock* held) {
  if (!platform::IsAdministrator() || !platform::CreateFoldersOnDemand()) return;
  const std::string folder = qeSystemPath(dest);
  const std::string journal = platform::JournalFileFor(folder);
  platform::FileInfo info;
  if (!platform::GetFileInfo(journal, info)) return;
  platform::ExclusiveLock lock;
  if (!held) {
    const std::string lockFile = platform::FolderLockFile(folder);
    if (lockFile.empty() || !lock.Acquire(lockFile)) return;
  }
  platform::JournalResult result;
  std::string what;
  if (!platform::RecoverJournal(journal, result, what)) return;
  SetupLog(Format("An interrupted run on \"%s\" was %s: %d changes", dest, what, result.changes));
  for (const std::string& failed : result.failed) SetupLog("Not restored: " + failed);
}

}  // namespace

void TSetup::SetDestPath(const std::string& path) {
  if (path == destPath_) return;
  destPath_ = DestinationFolder(path);
  RecoverInterruptedRun(destPath_, nullptr);
  productInfo_->LoadInstalledConfig();
  if (productInfo_->CanUpdate()) flags_ |= FlagBit(sfUpdate);
  else flags_ &= TSetupFlags(~FlagBit(sfUpdate));
  if ((flags_ & FlagBit(sfUpdate)) && productInfo_->IsInstalledPortable()) flags_ |= FlagBit(sfPortable);
  ValidateFlags();
}

bool TSetup::ValidateFlags() {
  if (!productInfo_->CanUpdate()) flags_ &= TSetupFlags(~FlagBit(sfUpdate));
  bool inProgramFiles = IsDestInProgramFiles();
  if (inProgramFiles) flags_ &= TSetupFlags(~FlagBit(sfPortable));
  return inProgramFiles;
}

bool TSetup::IsDestInProgramFiles() const {
  if (destPath_.empty()) return false;
  auto under = [&](const std::string& folder) { return !folder.empty() && StartsText(folder, destPath_); };
  return under(resources_->ProgramsPath()) || under(resources_->NativeProgramsPath());
}

bool TSetup::HasFlag(int flag) const { return flag >= 0 && flag <= 7 && (flags_ >> flag) & 1; }

void TSetup::SetFlag(TSetupFlag flag, bool on) {
  SetFlags(on ? TSetupFlags(flags_ | FlagBit(flag)) : TSetupFlags(flags_ & ~FlagBit(flag)));
}

void TSetup::SetFlags(TSetupFlags flags) {
  if (flags == flags_) return;
  const TSetupFlags fixed = FlagBit(sfAuto) | FlagBit(sfSilent);
  if ((flags & fixed) != (flags_ & fixed)) throw EInstallerMysteryError("Invalid Arguments");
  flags_ = flags;
  ValidateFlags();
}

void TSetup::Start(bool wait) {
  if (state_ != ssIdle) return;
  if (destPath_.empty()) throw EInstallerInstallError("DestPath is empty");
  // The product package may still be being decoded: a damaged one stops the
  // run here, before anything is done. The decode goes on beside the run's
  // first steps (closing the product's windows, the backup), and the first
  // step that changes the installation waits for it.
  resources_->WaitForProductChecked();
  ValidateFlags();
  // Root later runs programs of the installation (its integration program,
  // the registered uninstaller): it installs them only where no other
  // account can replace them. A portable installation belongs to whoever
  // owns its folder, and root runs nothing from it.
  // The refusals below speak the user's language (English when the language
  // files lack the text).
  auto text = [this](const char* key, const char* english) {
    const std::string t = resources_->GetText("Common", key);
    return t.empty() ? std::string(english) : t;
  };
  if (mode_ == smInstall && !HasFlag(sfPortable) && platform::IsAdministrator() &&
      platform::OthersCanChangeFolder(qeSystemPath(destPath_)))
    throw EInstallerInstallError(
        Format(text("E8", "The folder \"%s\" can be changed by another account than the administrator's. Setup "
                          "installs programs that run with administrator rights only where no other account can "
                          "replace them: choose a folder such as \"%s\", or make a portable installation."),
               destPath_, qeSystemPath(platform::SpecialFolderPath(platform::Folder::ProgramFiles))));
  // One run per destination: installers and uninstallers of the same folder
  // exclude each other for the whole run.
  const std::string lockFile = platform::FolderLockFile(destPath_);
  if (lockFile.empty() || !runLock_.Acquire(lockFile)) {
    if (errno == EWOULDBLOCK)
      throw EInstallerInstallError(
          Format(text("E9", "Another Setup is working on \"%s\". Wait until it has finished, then try again."),
                 destPath_));
    throw EInstallerInstallError(Format("Cannot lock \"%s\" for this Setup.\r\n%s", destPath_,
                                        platform::ErrorMessage(errno)));
  }
  // The journal makes the run all or nothing; an earlier run's comes first.
  RecoverInterruptedRun(destPath_, &runLock_);
  if (platform::IsAdministrator() && platform::JournalWanted() &&
      !platform::BeginJournal(platform::JournalFileFor(qeSystemPath(destPath_)), Format("%s of \"%s\"", mode_ == smUninstall ? "uninstallation" : "installation", destPath_)))
    throw EInstallerInstallError(
        Format("Cannot begin the run's journal for \"%s\".\r\n%s", destPath_, platform::ErrorMessage(errno)));
  state_ = ssRunning;
  thread_ = std::make_unique<TSetupThread>();
  thread_->Start();
  if (wait) thread_->WaitFor();
}

void TSetup::Stop() {
  std::unique_ptr<TSetupThread> thread = std::move(thread_);
  thread.reset();  // terminates, cancels the current action, waits (delivering notifications)
}

bool TSetup::HasErrors() const { return errors_->Count() > 0; }

void TSetup::NoteLeft(const std::string& what) {
  NoteFileLeft();
  SetupLog("Left: " + what);
  std::lock_guard guard(leftLock_);
  // The finish page and the terminal show a few hundred lines at most; the
  // log has them all.
  constexpr size_t kShown = 200;
  if (left_.size() < kShown) left_.push_back(what);
  else if (left_.size() == kShown) left_.push_back("…");
}

std::vector<std::string> TSetup::LeftBehind() const {
  std::lock_guard guard(leftLock_);
  return left_;
}

void TSetup::RunPostInstall() {
  if (HasErrors() || mode_ == smUninstall) return;
  const bool byDefault = HasFlag(sfAuto) && HasFlag(sfUpdate) && HasFlag(sfRun);
  for (const std::string& name : resources_->ActionNames()) {
    if (!options_->ReadBool("Actions", name, byDefault)) continue;
    try {
      if (Launcher) Launcher(resources_->ExpandPath(name));
    } catch (const std::exception&) {
      // launch failures are not reported
    }
  }
}

void TSetup::AddNotify(IInstallerNotify* sink) {
  std::lock_guard guard(lock_);
  sinks_.push_back(sink);
}

void TSetup::RemoveNotify(IInstallerNotify* sink) {
  std::lock_guard guard(lock_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
    if (*it == sink) {
      sinks_.erase(it);
      return;
    }
}

void TSetup::SendNotification(int code, std::intptr_t data) {
  platform::RunOnMainThread([&] { BroadcastNotification(code, data); });
}

void TSetup::SendNotificationText(int code, const std::string& text) {
  platform::RunOnMainThread([&] {
    const std::string copy(text);  // the receiver's own copy, valid during the broadcast
    BroadcastNotification(code, reinterpret_cast<std::intptr_t>(&copy));
  });
}

void TSetup::BroadcastNotification(int code, std::intptr_t data) {
  std::lock_guard guard(lock_);
  if (code == inFinished) {
    state_ = ssFinished;
    if (data != 0) AddSetupError(resources_->GetText("Common", "E4"));
  }
  for (size_t i = sinks_.size(); i-- > 0;) sinks_[i]->HandleNotify(code, data);
}
