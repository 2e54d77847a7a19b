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

// Set on the thread of the backup begun ahead.
thread_local bool onAheadThread = false;

std::string MegaBytes(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

// ---------------------------------------------------------------------------
// TSetupBackupFileList

std::vector<TSetupBackupFileList::TItem> TSetupBackupFileList::Remove(const std::string& name) {
  std::vector<TItem> removed;
  std::erase_if(items_, [&](TItem& item) {
    if (!SameText(item.Source.substr(item.Source.rfind('/') + 1), name)) return false;
    removed.push_back(std::move(item));
    return true;
  });
  return removed;
}

// ---------------------------------------------------------------------------
// TSetupActionPrepare

TSetupActionPrepare::TSetupActionPrepare() : profiles_(std::make_unique<TSetupProfileInfoList>()) {
  // Files here are told apart by their exact spelling.
  aheadDeletion_.IgnoreCase = false;
}

TSetupActionPrepare::~TSetupActionPrepare() { EndWorkAhead(); }

void TSetupActionPrepare::FilesSettled() {
  if (ahead_.joinable() || CurrentSetup->HasFlag(sfNoBackup)) return;
  ahead_ = std::thread([this] {
    onAheadThread = true;
    try {
      Gather();
      Backup(aheadDeletion_, false);
    } catch (...) {
      aheadError_ = std::current_exception();
    }
    std::lock_guard guard(aheadLock_);
    aheadEnded_ = true;
    aheadDone_.notify_all();
  });
}

void TSetupActionPrepare::EndWorkAhead() {
  if (flushAhead_.joinable()) flushAhead_.join();
  if (!ahead_.joinable()) return;
  cancelled_ = true;
  ahead_.join();
}

void TSetupActionPrepare::WaitForBackup() {
  ShowStatus(GetCommonText("A1"));
  std::unique_lock guard(aheadLock_);
  while (!aheadDone_.wait_for(guard, std::chrono::milliseconds(100), [this] { return aheadEnded_; })) {
    guard.unlock();
    UpdateProgress();
    guard.lock();
  }
  guard.unlock();
  ahead_.join();
  UpdateProgress();
  if (aheadError_) std::rethrow_exception(aheadError_);
}

std::string TSetupActionPrepare::ArchiveName(const std::string& version, std::int64_t time) {
  const std::time_t t = std::time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H-%M-%S", &tm);
  return "z Before install " + version + " [" + stamp + "].zip";
}

void TSetupActionPrepare::UpdateProgress() {
  // The backup begun ahead only counts; the worker shows.
  if (onAheadThread) return;
  const std::int64_t done = done_, total = total_;
  if (total > 0) SetProgress(int((done * 100 + total / 2) / total));
}

bool TSetupActionPrepare::Space(const std::string& dest, bool wait, std::int64_t& needed, std::int64_t& free) {
  const TSetupResources& resources = CurrentSetup->Resources();
  needed = 0;
  if (resources.ProductReady() && !resources.ProductError()) {
    const TSetupPackageFileTable& table = resources.ProductPackage()->FileTable();
    for (int i = 0; i < table.Count(); ++i) needed += table.Items(i).Size;
  } else if (resources.ProductBodySize() >= 0) {
    // Before the decode has ended, the header's body size: the files and
    // their table, a little more than the files take.
    needed = resources.ProductBodySize();
  } else {
    if (!wait || resources.ProductError()) return false;
    const TSetupPackageFileTable& table = resources.ProductPackage()->FileTable();
    for (int i = 0; i < table.Count(); ++i) needed += table.Items(i).Size;
  }
  // The uninstaller copied ahead has taken its room already.
  platform::FileInfo self;
  if (platform::GetFileInfo(platform::SelfExePath(), self))
    needed += std::int64_t(self.size) - std::int64_t(CurrentSetup->UninstallerCopy().Size());
  // A destination that does not exist yet is made on its nearest folder's disk.
  std::string folder = qeSystemPath(qeIncludeTrailingPathDelimiter(dest));
  while (!platform::FreeSpace(folder, free)) {
    if (folder.size() <= 1) return false;
    folder = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
  }
  return true;
}

void TSetupActionPrepare::CheckSpace() {
  std::int64_t needed = 0, free = 0;
  if (!Space(CurrentSetup->DestPath(), true, needed, free) || needed <= free) return;
  std::string text = GetCommonText("E7");
  if (text.empty()) text = "There is not enough space on \"%s\": %s MB needed, %s MB free.";
  throw EInstallerInstallError(Format(text, CurrentSetup->DestPath(), MegaBytes(needed), MegaBytes(free)));
}

void TSetupActionPrepare::Gather() {
  // The uninstaller's copy ahead (begun with the run) is made before the
  // destination is looked through: its temporary file is neither archived
  // nor deleted.
  CurrentSetup->UninstallerCopy().Wait();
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
}

void TSetupActionPrepare::Execute() {
  TQELStringList deletion;
  // Files here are told apart by their exact spelling.
  deletion.IgnoreCase = false;
  try {
    if (ahead_.joinable()) {
      WaitForBackup();
      for (int i = 0; i < aheadDeletion_.Count(); ++i) deletion.Add(aheadDeletion_.Strings(i));
    } else {
      done_ = 0;
      Gather();
      if (!CurrentSetup->HasFlag(sfNoBackup)) Backup(deletion, true);
    }
  } catch (const EAbort&) {
    // Cancelled while archiving: the run ends with nothing deleted.
    return;
  }
  // Nothing here needs the product's files: the space check takes their
  // size from the package's header, and the clean-up goes on while the
  // package is decoded. The extraction writes each file once its bytes are
  // decoded; a package that turns out damaged fails the run there, and the
  // journal takes the clean-up back.
  CheckSpace();
  if (CurrentSetup->HasFlag(sfUpdate)) KeepUpdateFolders(deletion);
  PruneBackups(deletion);
  AddObsoleteFiles(deletion);
  AddProductFiles(deletion);
  deletion.RemoveDuplicates();
  RunUpdateTasks(deletion);
  DeleteFiles(deletion);
  // What the clean-up changed (every file it moved aside, the archive)
  // starts going to the disk now, while the product is still decoded, so
  // the extraction's flush before the uninstaller finds little of it left.
  // That flush stays where it is and still makes everything durable;
  // nothing waits for this one but the end of the run.
  if (deletion.Count() > 0 && !flushAhead_.joinable())
    flushAhead_ = std::thread([dest = qeSystemPath(CurrentSetup->DestPath())] { platform::SyncFileSystem(dest); });
}

namespace {

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// One user's entry that the run leaves where it is.
void LeaveUsers(const std::string& user, const std::string& path, const std::string& why) {
  CurrentSetup->NoteLeft(Format("\"%s\" of %s was not archived and stays where it is: %s", path, user, why));
}

}  // namespace

void TSetupActionPrepare::Backup(TQELStringList& deletion, bool report) {
  const std::string dest = CurrentSetup->DestPath();
  const std::string backup = BackupFolder();
  TSetupBackupFileList list;
  std::vector<TSetupBackupFileList::TItem>& items = list.All();

  const std::string ownCopy = qeSystemPath(CurrentSetup->UninstallerCopy().TempPath());
  // Every entry is taken by its bytes: a name may hold "\\" or be no UTF-8.
  auto walk = [&](const std::string& folder, const std::string& prefix, const std::string& user) {
    const std::string root = qeSystemPath(qeIncludeTrailingPathDelimiter(folder));
    std::vector<platform::TreeEntry> entries;
    std::vector<platform::TreeProblem> problems;
    auto enter = [&](const std::string& rel) { return !SameText(root + rel + "/", qeSystemPath(backup)); };
    if (!platform::WalkTree(root, platform::kWalkDepth, entries, problems, enter)) {
      if (errno == ENOENT) return;
      problems.push_back({"", errno});
    }
    for (const platform::TreeProblem& p : problems) {
      if (user.empty()) throw EInstallerBackupError(root + p.path + "\r\n" + platform::ErrorMessage(p.error));
      LeaveUsers(user, root + p.path, platform::ErrorMessage(p.error));
    }
    for (const platform::TreeEntry& e : entries) {
      const std::uint32_t a = e.info.attributes;
      if ((a & platform::attr::Directory) && !(a & platform::attr::SymLink)) continue;
      const std::string source = root + e.path;
      // The uninstaller copied ahead is the run's own, not the installation's.
      if (source == ownCopy) continue;
      // A link is an entry of its own: it is deleted with the rest, but its
      // target is nobody's file to archive.
      if (a & platform::attr::SymLink) {
        deletion.Add(source);
        continue;
      }
      // A FIFO, socket or device of the installation is never opened: it is
      // neither archived nor deleted here.
      if (user.empty() && (a & platform::attr::System)) continue;
      if (!user.empty()) {
        // What the user's profile cannot give is left to the user: a FIFO
        // or socket, a file locked or closed to root's reading.
        platform::File probe;
        if (!probe.Open(source, platform::Access::Read, platform::Share::Read, false)) {
          LeaveUsers(user, source, platform::ErrorMessage(errno));
          continue;
        }
      }
      list.Add({prefix + e.path, source, user, e.info.size});
    }
  };
  if (CurrentSetup->HasFlag(sfPortable)) {
    walk(dest, "", "");
  } else {
    for (int i = 0; i < profiles_->Count(); ++i) {
      const TSetupProfileInfo& p = profiles_->Items(i);
      walk(p.OldPath, "Profiles/" + p.Name + "/", p.Name);
    }
    walk(dest, "Program/", "");
  }
  // Caches and the update helper are deleted without being archived.
  for (const char* dropped : kNotArchived)
    for (const auto& item : list.Remove(dropped)) deletion.Add(item.Source);

  // The archive has no 64-bit extensions: the largest files of the users'
  // profiles stay out of it (and in place) until the rest fits; the
  // installation's own files must fit.
  std::uint64_t sum = 0;
  for (const TSetupBackupFileList::TItem& item : items) sum += item.Size;
  while (sum >= kBackupLimit) {
    auto largest = items.end();
    for (auto it = items.begin(); it != items.end(); ++it)
      if (!it->User.empty() && (largest == items.end() || it->Size > largest->Size)) largest = it;
    if (largest == items.end()) break;
    LeaveUsers(largest->User, largest->Source, Bytes(largest->Size) + " would take the backup past 2 GiB");
    sum -= largest->Size;
    items.erase(largest);
  }
  if (sum >= kBackupLimit) {
    std::vector<const TSetupBackupFileList::TItem*> bySize;
    for (const TSetupBackupFileList::TItem& item : items) bySize.push_back(&item);
    const size_t shown = std::min<size_t>(3, bySize.size());
    std::partial_sort(bySize.begin(), bySize.begin() + std::ptrdiff_t(shown), bySize.end(),
                      [](const TSetupBackupFileList::TItem* a, const TSetupBackupFileList::TItem* b) { return a->Size > b->Size; });
    std::string largest;
    for (size_t i = 0; i < shown; ++i)
      largest += Format("\r\n\"%s\" (%s)", bySize[i]->Source, Bytes(bySize[i]->Size));
    throw EInstallerBackupError("Too many files for backup\r\nThe largest files of the installation:" + largest);
  }

  if (report) ShowStatus(GetCommonText("A1"));
  // Every unit counted here is finished once: the progress reaches 100.
  total_ = std::int64_t(tasks_.size() + items.size());
  UpdateProgress();
  if (!items.empty()) WriteArchive(backup, list);
  for (const TSetupBackupFileList::TItem& item : items) deletion.Add(item.Source);
}

void TSetupActionPrepare::WriteArchive(const std::string& backup, TSetupBackupFileList& files) {
  std::vector<TSetupBackupFileList::TItem>& items = files.All();
  ForceFolder(backup);
  // The archive library opens its files by name: the folder must be the
  // one it is spelled as, with no link on the way.
  const std::string real = platform::RealFolder(qeSystemPath(backup));
  if (real != qeSystemPath(backup))
    throw EInstallerBackupError(backup + "\r\n" + platform::ErrorMessage(ELOOP));
  TSetupZipWriter::RemoveLeftovers(backup);

  TSetupZipWriter writer;
  const std::int64_t doneBefore = done_;
  writer.OnFileDone = [this](size_t) {
    ++done_;
    UpdateProgress();
  };
  writer.Cancelled = [this] { return cancelled_.load(); };
  // The users' profiles are private: an archive that holds them is for the
  // administrator alone. A portable copy's archive holds only its own folder.
  if (!CurrentSetup->HasFlag(sfPortable)) writer.Mode = 0600;
  const std::string name = ArchiveName(ProductInfo().GetVersion(), std::time(nullptr));
  // A user's file that fails while it is read (it vanished, shrank or was
  // locked meanwhile) is left out and the archive is written again without
  // it; a file of the installation fails the backup.
  for (;;) {
    std::vector<TSetupZipItem> list;
    list.reserve(items.size());
    for (const TSetupBackupFileList::TItem& item : items) list.push_back({item.ArchiveName, item.Source});
    try {
      writer.Write(backup, name, list);
      return;
    } catch (const ESetupZipItemError& e) {
      const TSetupBackupFileList::TItem& bad = items[e.Index];
      if (bad.User.empty()) {
        const std::string& source = bad.Source;
        throw EInstallerBackupError(Format("An error occurs while backuping the \"%s\" file (%d)\r\n%s\r\n%s", source,
                                           std::int64_t(qeFileSize(source)), e.Message(),
                                           platform::ErrorMessage(e.OSError)));
      }
      LeaveUsers(bad.User, bad.Source, e.OSError ? platform::ErrorMessage(e.OSError) : e.Message());
      items.erase(items.begin() + std::ptrdiff_t(e.Index));
      done_ = doneBefore;
      total_ = std::int64_t(tasks_.size() + items.size());
      UpdateProgress();
      if (items.empty()) return;
    }
  }
}

void TSetupActionPrepare::KeepUpdateFolders(TQELStringList& deletion) {
  const std::string dest = CurrentSetup->DestPath();
  if (ProductInfo().GetInstalledVersion() >= 3600) TSetupHelper::RemoveFromList(deletion, dest + "Plugins/");
  for (const char* kept : {"Icons/", "System/Data/", "System/Encoders/", "Skins/", "libwebp.dll"})
    TSetupHelper::RemoveFromList(deletion, dest + kept);
  // The configuration file stays: the configuration action rewrites only
  // its own sections and keeps the user's.
  const int config = deletion.IndexOf(dest + "ORVO.ini");
  if (config >= 0) deletion.Delete(config);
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
    // Every path here is as the system spells it: found on disk, or built
    // with "/" by the program. A "\\" in a user's file name is no delimiter.
    platform::FolderWalkCache walkCache;
    for (int i = 0; i < deletion.Count(); ++i) {
      const std::string& path = deletion.Strings(i);
      if (!SetupDeleteEntry(path)) CurrentSetup->NoteFileLeft();
      folders.push_back(path.substr(0, path.rfind('/') + 1));
    }
  }
  // Byte order puts every folder after its parents: walking back removes
  // children first, and each folder only when it has become empty.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) platform::RemoveFolder(*it);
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
