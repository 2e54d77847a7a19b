#include "Setup.Product.ORVO.Actions.Uninstall.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>

#include "Platform.h"
#include "Platform.Journal.h"
#include "QEL.Classes.StringList.h"
#include "QEL.SysUtils.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Resources.h"
#include "Setup.Core.Uninstall.h"
#include "Setup.Core.Users.h"
#include "Setup.Core.h"
#include "Setup.Product.ORVO.Update.h"

namespace {

std::string Dest() { return CurrentSetup->DestPath(); }

int Percent(int done, int total) { return total <= 0 ? 100 : int(std::lround(100.0 * done / total)); }

// Whether folder lies at or below ancestor (both complete; names compared
// as they are spelled, as the file system does).
bool AtOrBelow(const std::string& folder, const std::string& ancestor) {
  return !ancestor.empty() && folder.compare(0, ancestor.size(), ancestor) == 0;
}

// Subfolders of folder at any depth, each after all of its own subfolders,
// siblings in the order the system lists them; links are never entered.
void CollectFolders(const std::string& folder, std::vector<TSetupActionUninstallFiles::TFolder>& list, int depth) {
  if (depth > 256) return;
  TQELFindFileInfoPtr info = qeFindFirst(folder, {}, fkFolder);
  std::vector<std::string> subfolders;
  while (info) {
    subfolders.push_back(info->FullName() + "/");
    qeFindNext(info);
  }
  for (const std::string& sub : subfolders) {
    CollectFolders(sub, list, depth + 1);
    list.push_back({sub, false});
  }
}

// Removes folder and everything in it, entry by entry and byte for byte
// ("\\" is a character of a name), children before their folder, links and
// FIFOs and sockets as entries, never entering a link. What stays (in use,
// too deep, a folder that cannot be read) is reported as left.
void RemoveWholeFolder(const std::string& folder) {
  const std::string root = qeSystemPath(qeIncludeTrailingPathDelimiter(folder));
  std::vector<platform::TreeEntry> entries;
  std::vector<platform::TreeProblem> problems;
  auto leave = [&](const std::string& path, int error) {
    CurrentSetup->NoteLeft(Format("\"%s\" was not removed: %s", path, platform::ErrorMessage(error)));
  };
  if (!platform::WalkTree(root, platform::kWalkDepth, entries, problems)) {
    if (errno != ENOENT) leave(root, errno);
    return;
  }
  for (const platform::TreeProblem& p : problems) leave(root + p.path, p.error);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string path = root + it->path;
    const std::uint32_t a = it->info.attributes;
    if ((a & platform::attr::Directory) && !(a & platform::attr::SymLink)) {
      // A folder that still holds something left is not reported again.
      if (!platform::RemoveFolder(path) && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) leave(path, errno);
    } else if (!SetupDeleteEntry(path)) {
      leave(path, errno);
    }
  }
  if (!platform::RemoveFolder(root) && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) leave(root, errno);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSetupActionUninstallIntegration

TSetupActionUninstallIntegration::TSetupActionUninstallIntegration() {
  tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveShellMenu>());
  tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveShortcuts>());
  tasks_.push_back(std::make_unique<TSetupUpdateTaskRemoveFromRegistry>());
}

TSetupActionUninstallIntegration::~TSetupActionUninstallIntegration() = default;

void TSetupActionUninstallIntegration::Execute() {
  ShowStatus(GetCommonText("A9"));
  const int n = int(tasks_.size());
  for (int i = 0; i < n; ++i) {
    tasks_[size_t(i)]->Execute(nullptr);
    SetProgress(Percent(i + 1, n));
  }
}

// ---------------------------------------------------------------------------
// TSetupActionUninstallFiles

bool TSetupActionUninstallFiles::WantsRemoveBackups() const {
  return Options().ReadBool("Common", "RemoveBackups", CurrentSetup->HasFlag(sfAuto));
}

bool TSetupActionUninstallFiles::WantsRemoveContent() const {
  return Options().ReadBool("Common", "RemoveContent", false);
}

std::vector<std::string> TSetupActionUninstallFiles::CreateFileList() const {
  TQELIniFile log;
  const auto data = Resources().GetFileView(kUninstallLogName);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data.Data), size_t(data.Size)));
  log.LoadFromStream(in);
  const std::string dest = Dest();
  const std::vector<std::string> destNames = qeSplitPathNames(dest);
  TQELStringList list;
  // Two names that differ in case are two files here.
  list.IgnoreCase = false;
  // The count cannot pass the lines the section holds: a larger one (a
  // damaged or doctored file) is said in the log, and only what is there is
  // read.
  const TQELIniFileSection* section = log.FindSection(kUninstallSection);
  const int lines = section ? section->Count() : 0;
  int n = log.ReadInteger(kUninstallSection, "Count", 0);
  if (n < 0 || n > lines) {
    SetupLog(Format("The file list names %d files but holds %d lines: only those are read", std::int64_t(n),
                    std::int64_t(lines)));
    n = std::clamp(n, 0, lines);
  }
  for (int i = 0; i < n; ++i) {
    const std::string entry = log.ReadString(kUninstallSection, std::to_string(i), "");
    if (entry.empty()) continue;
    // The path the entry names, ".." resolved: it must lie below D.
    const std::vector<std::string> names = qeSplitPathNames(dest + entry);
    if (names.size() <= destNames.size() || !std::equal(destNames.begin(), destNames.end(), names.begin())) continue;
    std::string path;
    for (const std::string& name : names) path += "/" + name;
    list.Add(path);
  }
  list.RemoveDuplicates();
  std::vector<std::string> files;
  for (int i = 0; i < list.Count(); ++i) files.push_back(list.Strings(i));
  return files;
}

bool TSetupActionUninstallFiles::HoldsForeignFolders(const std::string& dest) {
  const std::string d = qeIncludeTrailingPathDelimiter(dest);
  std::vector<std::string> foreign = {
      platform::SystemPath("/"),
      platform::SpecialFolderPath(platform::Folder::ProgramFiles),
      platform::SpecialFolderPath(platform::Folder::CommonPrograms),
      platform::SpecialFolderPath(platform::Folder::UserStartMenu),
      platform::SpecialFolderPath(platform::Folder::UserDesktop),
      platform::SpecialFolderPath(platform::Folder::System),
      qeExtractFilePath(qeExcludeTrailingPathDelimiter(platform::TempFolderName())),
      platform::SystemPath("/home/"),
      platform::SystemPath("/tmp/"),
  };
  foreign.push_back(platform::InvokingUser().home);
  for (const platform::Account& account : platform::UserAccounts()) foreign.push_back(account.home);
  for (const std::string& folder : foreign)
    if (AtOrBelow(qeIncludeTrailingPathDelimiter(folder), d)) return true;
  return false;
}

void TSetupActionUninstallFiles::PrepareContent(std::vector<TFolder>& list) const {
  const std::string dest = Dest();
  if (WantsRemoveBackups() && !HoldsForeignFolders(dest)) {
    list.push_back({dest, true});
  } else {
    list.push_back({dest + "Profile/", true});
  }
  // The kind of installation: a normal one keeps its users' profiles in their
  // application-data folders.
  TQELIniFile config;
  config.LoadFromFile(dest + "ORVO.ini");
  if (!config.ReadBool("System", "UserMode", false)) return;
  TSetupUsers::Populate([&](const std::string&, const std::string& appData) {
    list.push_back({TSetupProfileHelper::GetNewPath(appData), true});
  });
}

std::vector<TSetupActionUninstallFiles::TFolder> TSetupActionUninstallFiles::CreateDirsList() const {
  const std::string dest = Dest();
  std::vector<TFolder> list;
  CollectFolders(dest, list, 0);
  if (WantsRemoveBackups()) list.push_back({dest + "!Backup/", true});
  if (WantsRemoveContent()) PrepareContent(list);
  return list;
}

void TSetupActionUninstallFiles::Execute() {
  const std::vector<TFolder> folders = CreateDirsList();
  const std::vector<std::string> files = CreateFileList();
  ShowStatus(GetCommonText("A9"));
  if (WantsRemoveBackups() && WantsRemoveContent() && HoldsForeignFolders(Dest()))
    ShowStatus(Format(GetCommonText("A10"), Dest()));
  const int total = int(files.size() + folders.size());
  int done = 0, present = 0, removed = 0;
  const std::string uninstaller = qeSystemPath(Dest() + kUninstallerName);
  const std::string package = qeSystemPath(Dest() + kUninstallDataName);
  for (const std::string& file : files) {
    const bool existed = qeFileExists(file);
    // The uninstaller and its package stay until the run has succeeded: an
    // interrupted uninstallation can be run again from them.
    if (file == uninstaller || file == package) {
      if (!platform::DeleteFileAtCommit(file)) CurrentSetup->NoteFileLeft();
      ++present;
      ++removed;
      SetProgress(Percent(++done, total));
      continue;
    }
    if (!SetupDeleteFile(file)) CurrentSetup->NoteFileLeft();
    if (existed) {
      ++present;
      if (!qeFileExists(file)) ++removed;
    }
    SetProgress(Percent(++done, total));
  }
  for (const TFolder& folder : folders) {
    if (folder.Whole)
      RemoveWholeFolder(folder.Path);
    else
      qeRemoveDir(folder.Path);
    SetProgress(Percent(++done, total));
  }
  // Nothing of what was there could be removed: the run failed.
  if (present > 0 && removed == 0)
    throw EInstallerInstallError(Format(GetCommonText("E6"), Dest()));
}
