/*
 * Holds the update and uninstall tasks and the profile helpers they share. A profile's folder
 * comes from the application-data folder and a version number: TSetupProfileInfoList keeps only
 * the users whose old folder exists, and TSetupUpdateTaskUpdateConfigs copies each one with
 * TSetupHelper::CopyFolder before renaming and dropping files in the new folder. Every task gets
 * the preparation's deletion list, which may be null. With a null list, the Add helpers do
 * nothing, so tasks only rename, unregister or delete directly.
 */
#include "Setup.Product.ORVO.Update.h"

#include <cerrno>
#include <optional>
#include <sstream>

#include "Platform.h"
#include "Platform.Journal.h"

#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Users.h"
#include "Setup.Core.h"
#include "Setup.Product.ORVO.Actions.Shortcuts.h"

const char* const kORVOObsoleteSkinFiles[2] = {"Classic.osk", "Classic Mini.osk"};

const TORVOObsoletePlugin kORVOObsoletePlugins[10] = {
    {"Shell3", 4002},   {"Lyrics3", 4002},   {"Scrobbler3", 4002}, {"Tray3", 4002},  {"Visual3", 4002},
    {"CDRipper", 4699}, {"WebRadio", 5030}, {"UpdateCheck", 0},   {"OldCodecs", 0}, {"Legacy", 0},
};

namespace {

const std::string& Dest() { return CurrentSetup->DestPath(); }
int InstalledVersion() { return CurrentSetup->ProductInfo().GetInstalledVersion(); }

// A null list (an uninstallation) makes this a no-op.
void AddIfExists(TQELStringList* list, const std::string& file) {
  if (list && qeFileExists(file)) list->Add(file);
}

void AddFolderFiles(TQELStringList* list, const std::string& folder) {
  if (!list || !qeDirectoryExists(folder)) return;
  // Existence is checked again for each reported file before it is added.
  qeEnumFiles(folder, "", true, [list](const std::string& file) {
    if (qeFileExists(file)) list->Add(file);
  });
}

// Renames a file that exists; the system's error when that fails.
void RenameExisting(const std::string& from, const std::string& to) {
  if (!qeFileExists(from)) return;
  if (!qeMoveFile(from, to)) {
    // errno is saved before the message is built, because building the strings could overwrite it.
    const int code = errno;
    throw EOSError(code, from + " -> " + to);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Profiles

std::string TSetupProfileHelper::GetPath(const std::string& appData, int version) {
  // Any version gives the same folder here, so a portable copy's old and new paths are equal.
  if (appData.empty()) return Dest() + "Profile/";
  const std::string folder = qeIncludeTrailingPathDelimiter(appData);
  // Example: appData "/home/a/.config", version 4500 gives "/home/a/.config/" + name + "/";
  // version 3900, or 0 without an installed copy, gives "/home/a/.config/ORVO3/".
  if (version >= 4000) return folder + CurrentSetup->ProductInfo().GetName() + "/";
  return folder + "ORVO3/";
}

std::string TSetupProfileHelper::GetNewPath(const std::string& appData) {
  // Uses the version being installed; GetOldPath uses the installed one. For installed 3900 and
  // new 5400, old is ".../ORVO3/" and new is ".../<name>/".
  return GetPath(appData, CurrentSetup->ProductInfo().GetVersionId());
}

std::string TSetupProfileHelper::GetOldPath(const std::string& appData) { return GetPath(appData, InstalledVersion()); }

void TSetupProfileInfoList::Populate() {
  // The single portable profile has an empty appData, so both of its paths are the destination's
  // "Profile/".
  if (CurrentSetup->HasFlag(sfPortable)) {
    Add("SingleUser", "");
    return;
  }
  TSetupUsers::Populate([this](const std::string& name, const std::string& appData) { Add(name, appData); });
}

void TSetupProfileInfoList::Add(const std::string& name, const std::string& appData) {
  auto info = std::make_unique<TSetupProfileInfo>();
  info->Name = name;
  if (!appData.empty()) {
    std::vector<platform::Account> accounts = platform::UserAccounts();
    // The invoking user goes first, so it wins over an account of the same name later in the list.
    accounts.insert(accounts.begin(), platform::InvokingUser());
    for (const platform::Account& a : accounts)
      if (a.name == name) {
        // Without a match, or with an empty appData, Uid and Gid stay 0 and CopyFolder sets no
        // owner.
        info->Uid = a.uid;
        info->Gid = a.gid;
        break;
      }
  }
  info->NewPath = TSetupProfileHelper::GetNewPath(appData);
  info->OldPath = TSetupProfileHelper::GetOldPath(appData);
  // A profile whose old folder is missing is dropped here and never copied.
  if (qeDirectoryExists(info->OldPath)) items_.push_back(std::move(info));
}

// ---------------------------------------------------------------------------
// Shared routines

void TSetupHelper::CopyFolder(const TSetupProfileInfo& profile, TQELStringList* deletion) {
  // Happens for a portable copy, and when both versions are 4000 or later under the same product
  // name: nothing is copied.
  if (SameText(profile.OldPath, profile.NewPath)) return;
  const std::string source = qeSystemPath(profile.OldPath), target = qeSystemPath(profile.NewPath);
  std::optional<platform::MakeOwnedBy> owner;
  // Engaged only for a nonzero account and alive until the function returns.
  if (profile.Uid != 0) owner.emplace(profile.Uid, profile.Gid);
  if (!qeForceDirectories(target) || !qeDirectoryExists(target))
    throw EInstallerInstallError(Format("Cannot copy \"%s\" to \"%s\"", profile.OldPath, profile.NewPath));
  auto leave = [&](const std::string& rel, int error) {
    CurrentSetup->NoteLeft(Format("\"%s\" of %s was not copied and stays where it is: %s", source + rel, profile.Name,
                                  platform::ErrorMessage(error)));
    if (!deletion) return;
    // Walks backwards so Delete does not shift unvisited indexes, and every copy of a duplicate
    // entry is removed. Entries must match the system-path spelling of source + rel exactly.
    for (int i = deletion->Count() - 1; i >= 0; --i)
      if (deletion->Strings(i) == source + rel) deletion->Delete(i);
  };
  std::vector<platform::TreeEntry> entries;
  std::vector<platform::TreeProblem> problems;
  if (!platform::WalkTree(source, platform::kWalkDepth, entries, problems))
    throw EInstallerInstallError(Format("Cannot copy \"%s\" to \"%s\"", profile.OldPath, profile.NewPath));
  for (const platform::TreeProblem& p : problems) leave(p.path, p.error);
  // Taken in walk order, the reverse of the order RemoveWholeFolder deletes in, so each folder is
  // made before what it holds.
  for (const platform::TreeEntry& e : entries) {
    const std::uint32_t a = e.info.attributes;
    if ((a & platform::attr::Directory) && !(a & platform::attr::SymLink)) {
      // EEXIST is accepted, so a target folder that is already there (a second run) is not
      // reported.
      if (!platform::CreateFolder(target + e.path) && errno != EEXIST) leave(e.path, errno);
      continue;
    }
    // A link that is not a folder, and a folder link, both go through CopyFile as a single entry.
    if (!platform::CopyFile(source + e.path, target + e.path, false)) leave(e.path, errno);
  }
}

void TSetupHelper::RemoveFromList(TQELStringList& list, const std::string& prefix) {
  // Backwards for the same reason as in CopyFolder's leave.
  for (int i = list.Count() - 1; i >= 0; --i)
    if (StartsText(prefix, list.Strings(i))) list.Delete(i);
}

// ---------------------------------------------------------------------------
// Tasks

void TSetupUpdateTaskRemoveShellMenu::Execute(TQELStringList*) {
  for (const char* name : {"System/orvo_menu32.dll", "System/orvo_menu64.dll"}) {
    const std::string library = Dest() + name;
    if (!qeFileExists(library)) continue;
    TSetupActiveX::Unregister(library);
    // The deletion's result is ignored. An undeletable library stays without stopping the task.
    SetupDeleteFile(library);
  }
}

void TSetupUpdateTaskRemoveUninstallInfo::Execute(TQELStringList*) {
  for (const char* name : {"ORVO3", "ORVO"}) {
    std::string folder;
    // Compares the registered folder with a delimiter added. For Dest "/opt/orvo/", "/opt/orvo"
    // matches but "/opt/orvo2" does not.
    if (TSetupAppRepo::GetInstallPath(name, folder) && StartsText(Dest(), qeIncludeTrailingPathDelimiter(folder)))
      TSetupAppRepo::Unregister(name);
  }
}

void TSetupUpdateTaskRemoveShortcuts::Execute(TQELStringList*) {
  std::vector<std::string> names = {"ORVO"};
  if (InstalledVersion() < 4000) names.push_back("ORVO3");
  const std::string ext = qeShellLinkExtension();
  for (const std::string& name : names) {
    std::string folder;
    for (int csidl : {CSIDL_DESKTOP, CSIDL_COMMON_DESKTOPDIRECTORY})
      if (qeShellTryGetFolder(csidl, folder)) SetupDeleteFile(folder + name + ext);
    for (int csidl : {CSIDL_STARTMENU, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTMENU})
      if (qeShellTryGetFolder(csidl, folder) && qeDirectoryExists(folder + name + "/"))
        qeDeleteDirectory(folder + name + "/", true);
  }
}

void TSetupUpdateTaskRemoveFromRegistry::Execute(TQELStringList*) {
  // What the integration program undoes is outside the run's journal: an
  // uninstallation rolled back has it register the product again, with the
  // choices the installation made (kept in the uninstaller's options).
  const std::string program = Dest() + "Rodurire.exe";
  std::vector<std::string> again = {qeSystemPath(program)};
  std::istringstream switches(TSetupActionIntegrate().Switches());
  for (std::string word; switches >> word;)
    if (word != "/REG_UI") again.push_back(word);  // nobody is asked during a rollback
  // Recorded only when there is at least one switch left and the program exists, and before the
  // unregistration runs, so a rollback can redo it.
  if (again.size() > 1 && qeFileExists(program)) platform::JournalCompensation(again);
  // Quoted, so a destination with spaces still names the program.
  SetupExecuteAndWait("\"" + program + "\" /REG=U");
  TSetupAppRepo::Unregister(CurrentSetup->ProductInfo().GetName());
}

void TSetupUpdateTaskUpdateConfigs::Execute(TQELStringList* list) {
  const std::string& dest = Dest();
  const std::string& profile = profile_.NewPath;
  // Copied first: the renames and drops below act on the new folder, and taking it out of the list
  // keeps the fresh copy from being deleted.
  TSetupHelper::CopyFolder(profile_, list);
  if (list) TSetupHelper::RemoveFromList(*list, profile);

  const int installed = InstalledVersion();
  // Thresholds are cumulative. An installed 4400 runs the 4500, 4600, 5020 and 5401 steps, and 0
  // (no installed copy) runs them all.
  if (installed < 4000) {
    // RenameExisting skips a missing file but raises EOSError when a rename fails, stopping the
    // task.
    RenameExisting(dest + "ORVO3.ini", dest + "ORVO.ini");
    static const char* const kRenames[][2] = {{"ORVO3-cat.db", "ORVO-cat.db"},
                                              {"orvo3_menu.ini", "ORVO-ContextMenu.ini"},
                                              {"ORVO3.ini", "ORVO.ini"},
                                              {"ORVO3ac.ini", "ORVOac.ini"},
                                              {"ORVO3ate.ini", "ORVOate.ini"}};
    for (const auto& r : kRenames) RenameExisting(profile + r[0], profile + r[1]);
    for (const char* name : {"ORVO3-SkinLayout.ini", "ORVO3.bak", "ORVO3ac.bak", "ORVO3ate.bak"})
      AddIfExists(list, profile + name);
  }
  if (installed < 4500)
    for (const char* name : kORVOObsoleteSkinFiles) AddIfExists(list, dest + "Skins/" + name);
  if (installed < 4600) AddIfExists(list, profile + "Covers.db");
  if (installed < 5020) {
    AddIfExists(list, profile + "CoverCache.db");
    // Unlike RenameExisting, a failed move here is not raised.
    if (qeFileExists(profile + "CoversForURLs.db")) qeMoveFile(profile + "CoversForURLs.db", profile + "Covers.Custom.db");
  }
  if (installed < 5401) {
    AddIfExists(list, dest + "System/libsoxr.dll");
    // Every file below these two folders goes on the deletion list.
    AddFolderFiles(list, dest + "System/Encoders/");
    AddFolderFiles(list, dest + "System/Data/");
  }
}
