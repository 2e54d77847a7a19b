#include "Setup.Core.Uninstall.h"

#include "Platform.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "Setup.Core.AppRepo.h"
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

void TSetupAction::WriteUninstaller(const std::string& destPath, const TSetupFileList& files) {
  const std::string uninstaller = destPath + kUninstallerName;
  const std::string package = destPath + kUninstallDataName;

  // Nothing may have been extracted into the folder yet (an empty list).
  ForceFolder(destPath);
  // The extracted files reach the disk before anything that names them: one
  // flush for the whole run, not one per file.
  platform::SyncFileSystem(qeSystemPath(destPath));
  SetupCopyFile(platform::kSelfImage, uninstaller);  // the program that runs
  {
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
  platform::SyncFileSystem(qeSystemPath(destPath));

  if (CurrentSetup->HasFlag(sfPortable)) return;
  TSetupProductInfo& product = ProductInfo();
  TSetupAppRepo::Register(product.GetName(), uninstaller, product.GetVersionNo(), product.GetPublisher(),
                          product.GetHomePage());
}
