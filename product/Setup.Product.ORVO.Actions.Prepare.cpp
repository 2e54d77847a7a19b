#include "Setup.Product.ORVO.Actions.Prepare.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "Platform.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Resources.h"
#include "Setup.Core.Script.h"
#include "Setup.Core.Summary.h"
#include "Setup.Core.Uninstall.h"
#include "Setup.Core.Users.h"
#include "Setup.Core.Zip.h"
#include "Setup.Core.h"
#include "Setup.Product.ORVO.h"

namespace {

constexpr std::uint64_t kBackupLimit = 2147483648ull;  // 2 GiB: the archive has no 64-bit extensions

// Caches and the product's update helper are deleted without being archived.
const char* const kNotArchived[] = {"Covers.cache", "Covers.db", "CoversCache.db", "CoverCache.db",
                                    "UpdateInstaller.exe"};

std::string BackupFolder() { return CurrentSetup->DestPath() + "!Backup/"; }

}  // namespace

// ---------------------------------------------------------------------------
// TSetupBackupFileList

void TSetupBackupFileList::Add(const std::string& source, const std::string& archiveName) {
  items_.push_back({archiveName, source});
}

void TSetupBackupFileList::AddFolder(const std::string& folder, const std::string& excluded, const std::string& prefix) {
  const std::string root = qeIncludeTrailingPathDelimiter(folder);
  std::vector<std::string> files;
  TFileSearchHelper::Search(root, excluded, files);
  for (const std::string& file : files) Add(file, prefix + file.substr(root.size()));
}

void TSetupBackupFileList::Remove(const std::string& name) {
  std::erase_if(items_, [&](const TItem& item) { return SameText(qeExtractFileName(item.Source), name); });
}

// ---------------------------------------------------------------------------
// TSetupActionPrepare

TSetupActionPrepare::TSetupActionPrepare() : profiles_(std::make_unique<TSetupProfileInfoList>()) {}

std::string TSetupActionPrepare::ArchiveName(const std::string& version, std::int64_t time) {
  const std::time_t t = std::time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H-%M-%S", &tm);
  return "z Before install " + version + " [" + stamp + "].zip";
}

void TSetupActionPrepare::UpdateProgress() {
  if (total_ > 0) SetProgress(int((done_ * 100 + total_ / 2) / total_));
}

void TSetupActionPrepare::CheckSpace() {
  // What the run replaces keeps its room until the run has succeeded: the
  // new files, and the uninstaller beside them, need room of their own.
  std::int64_t needed = 0;
  const TSetupPackageFileTable& table = Resources().ProductPackage()->FileTable();
  for (int i = 0; i < table.Count(); ++i) needed += table.Items(i).Size;
  // The uninstaller copied ahead has taken its room already.
  platform::FileInfo self;
  if (platform::GetFileInfo(platform::SelfExePath(), self))
    needed += std::int64_t(self.size) - std::int64_t(CurrentSetup->UninstallerCopy().Size());
  std::int64_t free = 0;
  if (!platform::FreeSpace(qeSystemPath(CurrentSetup->DestPath()), free) || needed <= free) return;
  auto mb = [](std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
  throw EInstallerInstallError(
      Format("There is not enough space on \"%s\": %s MB needed, %s MB free.", CurrentSetup->DestPath(), mb(needed), mb(free)));
}

void TSetupActionPrepare::Execute() {
  // The uninstaller's copy ahead (begun with the run, during the pause
  // before this action) is made before the destination is looked through:
  // its temporary file is neither archived nor deleted.
  CurrentSetup->UninstallerCopy().Wait();
  done_ = 0;
  TQELStringList deletion;
  // Files here are told apart by their exact spelling.
  deletion.IgnoreCase = false;
  profiles_->Populate();

  const bool portable = CurrentSetup->HasFlag(sfPortable);
  const bool update = CurrentSetup->HasFlag(sfUpdate);
  const int installed = ProductInfo().GetInstalledVersion();
  if (!portable && (!update || installed < 4000)) {
    tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveShellMenu>());
    tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveUninstallInfo>());
    tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveShortcuts>());
  }
  if (update)
    for (int i = 0; i < profiles_->Count(); ++i)
      tasks_.push_back(std::make_unique<TSetupUpdateTaskUpdateConfigs>(profiles_->Items(i)));
  total_ = std::int64_t(tasks_.size());

  if (!CurrentSetup->HasFlag(sfNoBackup)) {
    try {
      Backup(deletion);
    } catch (const EAbort&) {
      // Cancelled while archiving: the run ends with nothing deleted.
      return;
    }
  }
  // The backup ran while the product package was still being decoded;
  // nothing is deleted or migrated before it is known to be whole.
  Resources().WaitForProduct();
  CheckSpace();
  if (update) KeepUpdateFolders(deletion);
  PruneBackups(deletion);
  AddObsoleteFiles(deletion);
  AddProductFiles(deletion);
  deletion.RemoveDuplicates();
  RunUpdateTasks(deletion);
  DeleteFiles(deletion);
}

void TSetupActionPrepare::Backup(TQELStringList& deletion) {
  const std::string dest = CurrentSetup->DestPath();
  const std::string backup = BackupFolder();
  TSetupBackupFileList list;
  if (CurrentSetup->HasFlag(sfPortable)) {
    list.AddFolder(dest, backup, "");
  } else {
    for (int i = 0; i < profiles_->Count(); ++i) {
      const TSetupProfileInfo& p = profiles_->Items(i);
      list.AddFolder(p.OldPath, backup, "Profiles/" + p.Name + "/");
    }
    list.AddFolder(dest, backup, "Program/");
  }
  // The uninstaller copied ahead is the run's own, not the installation's.
  if (const std::string ownCopy = CurrentSetup->UninstallerCopy().TempPath(); !ownCopy.empty())
    list.Remove(qeExtractFileName(ownCopy));
  for (int i = 0; i < list.Count(); ++i) deletion.Add(list.Items(i).Source);
  for (const char* name : kNotArchived) list.Remove(name);

  ShowStatus(GetCommonText("A1"));
  std::vector<TSetupZipItem> items;
  std::uint64_t sum = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const auto& item = list.Items(i);
    platform::FileInfo info;
    // A link is an entry of its own: it is deleted with the rest, but its
    // target is nobody's file to archive.
    if (platform::GetFileInfo(qeSystemPath(item.Source), info) && (info.attributes & platform::attr::SymLink)) {
      continue;
    }
    items.push_back({item.ArchiveName, item.Source});
    sum += qeFileSize(item.Source);
  }
  // Every unit counted here is finished once: the progress reaches 100.
  total_ = std::int64_t(tasks_.size() + items.size());
  UpdateProgress();
  if (items.empty()) return;
  if (sum >= kBackupLimit) throw EInstallerBackupError("Too many files for backup");

  ForceFolder(backup);
  // The archive library opens its files by name: the folder must be the
  // one it is spelled as, with no link on the way.
  const std::string real = platform::RealFolder(qeSystemPath(backup));
  if (real != qeSystemPath(backup))
    throw EInstallerBackupError(backup + "\r\n" + platform::ErrorMessage(ELOOP));
  TSetupZipWriter::RemoveLeftovers(backup);

  TSetupZipWriter writer;
  writer.OnFileDone = [this](size_t) {
    ++done_;
    UpdateProgress();
  };
  writer.Cancelled = [this] { return cancelled_.load(); };
  // The users' profiles are private: an archive that holds them is for the
  // administrator alone. A portable copy's archive holds only its own folder.
  if (!CurrentSetup->HasFlag(sfPortable)) writer.Mode = 0600;
  try {
    writer.Write(backup, ArchiveName(ProductInfo().GetVersion(), std::time(nullptr)), items);
  } catch (const ESetupZipItemError& e) {
    const std::string& source = items[e.Index].Source;
    throw EInstallerBackupError(Format("An error occurs while backuping the \"%s\" file (%d)\r\n%s\r\n%s", source,
                                       std::int64_t(qeFileSize(source)), e.Message(),
                                       platform::ErrorMessage(e.OSError)));
  }
}

void TSetupActionPrepare::KeepUpdateFolders(TQELStringList& deletion) {
  const std::string dest = CurrentSetup->DestPath();
  if (ProductInfo().GetInstalledVersion() >= 3600) TSetupHelper::RemoveFromList(deletion, dest + "Plugins/");
  for (const char* kept : {"Icons/", "System/Data/", "System/Encoders/", "Skins/", "libwebp.dll"})
    TSetupHelper::RemoveFromList(deletion, dest + kept);
}

void TSetupActionPrepare::PruneBackups(TQELStringList& deletion) {
  std::vector<std::string> archives;
  qeEnumFiles(BackupFolder(), "*.zip;", false, archives);
  std::sort(archives.begin(), archives.end());
  for (size_t i = 0; i + 3 < archives.size(); ++i) deletion.Add(archives[i]);
}

void TSetupActionPrepare::AddObsoleteFiles(TQELStringList& deletion) {
  const std::string library = qeIncludeTrailingPathDelimiter(qeShellGetSystemDir()) + "OptimFROG.dll";
  if (qeFileExists(library)) deletion.Add(library);
  const int installed = ProductInfo().GetInstalledVersion();
  const std::string plugins = CurrentSetup->DestPath() + "Plugins/";
  for (const TORVOObsoletePlugin& p : kORVOObsoletePlugins) {
    if (p.belowVersion != 0 && installed >= p.belowVersion) continue;
    std::vector<std::string> files;
    TFileSearchHelper::Search(plugins + p.folder + "/", "", files);
    for (const std::string& f : files) deletion.Add(f);
  }
}

void TSetupActionPrepare::AddProductFiles(TQELStringList& deletion) {
  const TSetupScriptGroup& components = Script().Components;
  for (int i = 0; i < components.Count(); ++i) deletion.Add(Resources().ExpandPath(components.Items(i).Name));
}

void TSetupActionPrepare::RunUpdateTasks(TQELStringList& deletion) {
  ShowStatus(GetCommonText("A5"));
  for (auto& task : tasks_) {
    ++done_;
    task->Execute(&deletion);
    UpdateProgress();
  }
}

void TSetupActionPrepare::DeleteFiles(TQELStringList& deletion) {
  ShowStatus(GetCommonText("A3"));
  std::vector<std::string> folders;
  {
    // Thousands of files in a few folders: each folder is walked to once.
    platform::FolderWalkCache walkCache;
    for (int i = 0; i < deletion.Count(); ++i) {
      if (!SetupDeleteFile(deletion.Strings(i))) CurrentSetup->NoteFileLeft();
      folders.push_back(qeExtractFilePath(deletion.Strings(i)));
    }
  }
  // Byte order puts every folder after its parents: walking back removes
  // children first, and each folder only when it has become empty.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) qeRemoveDir(*it);
}

void TSetupActionPrepare::AddSummary(TSetupSummaryBuilder& builder) {
  const std::string dest = CurrentSetup->DestPath();
  builder.AddHeading("PageSetup", "LB1");
  builder.AddItem(dest);
  builder.AddHeading("PageSetup", "Title");
  const bool update = CurrentSetup->HasFlag(sfUpdate), portable = CurrentSetup->HasFlag(sfPortable);
  builder.AddItem("PageSetup", update ? "CB1" : portable ? "CB3" : "CB2");
  if (!CurrentSetup->HasFlag(sfNoBackup)) builder.AddItem("PageSetup", "CB4");
  // An installation in this folder is replaced; one elsewhere stays beside
  // the new copy.
  const bool here = ProductInfo().GetInstalledVersion() >= 1;
  std::string folder;
  const bool elsewhere = !here && !portable && FindInstallation(folder);
  if ((here || elsewhere) && !update) {
    builder.AddHeading("PageSetup", "Title");
    builder.AddItem("PageSetup", here ? "W4" : "W3");
  }
}
