#include "Setup.Core.Uninstall.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "Platform.h"
#include "Platform.Journal.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Thread.h"
#include "Setup.Core.h"

void AddUninstallEntry(TQELIniFile& log, const std::string& destPath, const std::string& path) {
  const int n = log.ReadInteger(kUninstallSection, "Count", 0);
  std::string entry = path;
  // File names are case-sensitive here: only the destination exactly as it
  // is spelled makes a path relative, so the log never names another file.
  if (!destPath.empty() && entry.compare(0, destPath.size(), destPath) == 0) entry.erase(0, destPath.size());
  log.WriteString(kUninstallSection, std::to_string(n), entry);
  log.WriteInteger(kUninstallSection, "Count", n + 1);
}

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(Clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(Clock::now() - since).count());
  return text;
}

// Flushes the file system that holds folder, noting the time it took.
void FlushToDisk(const std::string& folder) {
  const Clock::time_point start = Clock::now();
  platform::SyncFileSystem(qeSystemPath(folder));
  if (SetupLogging()) SetupLog("Flushed to the disk: " + folder + " (" + Seconds(start) + ")");
}

}  // namespace

void TSetupUninstallerCopy::Start(const std::string& destPath) {
  std::lock_guard guard(lock_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this, destPath] { Copy(destPath); });
}

void TSetupUninstallerCopy::Copy(const std::string& destPath) {
  const Clock::time_point start = Clock::now();
  struct CountChanges {
    int& changes;
    ~CountChanges() { changes = platform::JournalChangesOnThisThread(); }
  } count{changes_};
  try {
    // Only where the copy leaves the room the run needs anyway; the run's
    // own check of the free space comes later and counts it.
    platform::FileInfo self;
    std::int64_t free = 0;
    if (!platform::GetFileInfo(platform::SelfExePath(), self) ||
        !platform::FreeSpace(qeSystemPath(destPath), free) || std::int64_t(self.size) > free)
      return;
    CurrentSetup->ExtractHelper().ForceFolder(destPath);
    if (!copy_.Prepare(platform::kSelfImage, qeSystemPath(destPath + kUninstallerName))) {
      const int code = errno;
      if (SetupLogging()) SetupLog("The uninstaller was not copied ahead: " + platform::ErrorMessage(code));
      return;
    }
    if (SetupLogging())
      SetupLog("The uninstaller was copied ahead: " + copy_.TempPath() + " (" + std::to_string(copy_.Size()) +
               " bytes, " + Seconds(start) + ")");
  } catch (const std::exception& e) {
    // Left to WriteUninstaller, which reports what still fails there.
    if (SetupLogging()) SetupLog(std::string("The uninstaller was not copied ahead: ") + e.what());
  }
}

void TSetupUninstallerCopy::Wait() {
  std::lock_guard guard(lock_);
  if (thread_.joinable()) thread_.join();
}

std::string TSetupUninstallerCopy::TempPath() {
  Wait();
  return copy_.TempPath();
}

std::uint64_t TSetupUninstallerCopy::Size() {
  Wait();
  return copy_.Prepared() ? copy_.Size() : 0;
}

bool TSetupUninstallerCopy::Place(const std::string& target) {
  Wait();
  if (!copy_.Prepared()) return false;
  if (!copy_.Place()) {
    const int code = errno;
    copy_.Discard();
    throw EOSError(code, target);
  }
  return true;
}

int TSetupUninstallerCopy::JournalChanges() {
  Wait();
  return changes_;
}

void TSetupUninstallerCopy::Finish() {
  Wait();
  copy_.Discard();
}

void TSetupAction::WriteUninstaller(const std::string& destPath, const TSetupFileList& files) {
  const std::string uninstaller = destPath + kUninstallerName;
  const std::string package = destPath + kUninstallDataName;

  // Nothing may have been extracted into the folder yet (an empty list).
  ForceFolder(destPath);
  // The extracted files reach the disk before anything that names them: one
  // flush for the whole run, not one per file.
  FlushToDisk(destPath);
  // The program that runs, copied ahead while the product was decoded, or now.
  if (!CurrentSetup->UninstallerCopy().Place(qeSystemPath(uninstaller))) {
    SetupCopyFile(platform::kSelfImage, uninstaller);
    // The copy keeps the source's permission bits; the uninstaller must be
    // runnable by everyone whatever they were.
    platform::File file;
    if (!file.Open(qeSystemPath(uninstaller), platform::Access::Read, platform::Share::ReadWrite, false) ||
        !file.SetMode(0755))
      throw EOSError(errno, uninstaller);
  }

  TQELIniFile log;
  log.Assign(&Options());
  log.EraseSection(kUninstallSection);
  for (const TSetupScriptFile* file : files) AddUninstallEntry(log, destPath, Resources().ExpandPath(file->Name));
  // These two are concrete paths already: cleaned, but never expanded again,
  // so a destination whose name contains a variable's text stays as it is.
  AddUninstallEntry(log, destPath, qeValidatePath(package));
  AddUninstallEntry(log, destPath, qeValidatePath(uninstaller));

  TSetupPackageBuilder builder("8416093527");
  TMemoryStream text;
  const std::string bytes = log.SaveToBytes();
  text.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  text.SetPosition(0);
  builder.Add(text, kUninstallLogName);
  builder.Commit(package, kUninstallPackageLevel);
  FlushToDisk(destPath);

  if (CurrentSetup->HasFlag(sfPortable)) return;
  TSetupProductInfo& product = ProductInfo();
  TSetupAppRepo::Register(product.GetName(), uninstaller, product.GetVersionNo(), product.GetPublisher(),
                          product.GetHomePage());
}
