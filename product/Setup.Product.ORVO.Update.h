// Update tasks: the small jobs that clean up what earlier versions of the
// product left outside the normal file set, and the user profiles that an
// update carries over to the new version's folder.
//
// Versions are the product's integer version numbers: the installed one
// (GetInstalledVersion, 0 without an installed copy) and the new one
// (GetVersionId). A task gets the deletion list of the preparation action,
// which it may add to and take from; without a list (uninstallation) it
// changes files and settings only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QEL.Classes.StringList.h"
#include "Setup.Core.Thread.h"

// Product data of this version: the skin files of versions below 4500 (below
// "Skins/") and the plug-in folders of earlier versions (below "Plugins/")
// with the installed version they are obsolete below (0: always).
extern const char* const kORVOObsoleteSkinFiles[2];
struct TORVOObsoletePlugin {
  const char* folder;
  int belowVersion;
};
extern const TORVOObsoletePlugin kORVOObsoletePlugins[10];

struct TSetupProfileInfo {
  std::string Name;     // the user's name, or "SingleUser" for a portable copy
  std::string NewPath;  // the profile folder of the new version, complete
  std::string OldPath;  // the profile folder of the installed version, complete
  // The account the profile belongs to (0 for a portable copy's, which
  // takes its folder's owner like everything made there).
  unsigned Uid = 0, Gid = 0;
};

class TSetupProfileHelper {
public:
  // appData + the product name + "/" from version 4000 on, else appData +
  // "ORVO3/"; without an application-data folder (a portable copy) the
  // destination + "Profile/".
  static std::string GetPath(const std::string& appData, int version);
  static std::string GetNewPath(const std::string& appData);
  static std::string GetOldPath(const std::string& appData);
};

// The profiles of the installed version that exist, in the order found.
class TSetupProfileInfoList {
public:
  // A portable run: the single profile "SingleUser"; otherwise one entry per
  // user (TSetupUsers) whose old profile folder exists.
  void Populate();
  // Appends the profile when its old folder exists.
  void Add(const std::string& name, const std::string& appData);
  int Count() const { return int(items_.size()); }
  TSetupProfileInfo& Items(int i) { return *items_[size_t(i)]; }

private:
  std::vector<std::unique_ptr<TSetupProfileInfo>> items_;
};

class TSetupHelper {
public:
  // Copies a profile's tree into its new folder (overwriting) unless the
  // two are the same folder, entry by entry and byte for byte, without
  // entering links; what is made belongs to the profile's account, even
  // where a folder above it is root's. Raises EInstallerInstallError
  // "Cannot copy "source" to "target"" when the new folder cannot be made.
  // An entry that cannot be copied (locked, unreadable, a FIFO or socket, a
  // folder too deep) is reported as left (TSetup::NoteLeft) and taken out of
  // deletion, so it stays where it is.
  static void CopyFolder(const TSetupProfileInfo& profile, TQELStringList* deletion);
  // Removes, last to first, every entry that starts with prefix (without
  // regard to case).
  static void RemoveFromList(TQELStringList& list, const std::string& prefix);
};

class TSetupUpdateTask : public TSetupPersistent {
public:
  virtual void Execute(TQELStringList* list) = 0;
};

// Unregisters and deletes the context-menu libraries "System/orvo_menu32.dll"
// and "System/orvo_menu64.dll"; one that does not load is deleted all the same.
class TSetupUpdateTaskRemoveShellMenu : public TSetupUpdateTask {
public:
  void Execute(TQELStringList* list) override;
};

// Removes the installed-program entries "ORVO3" and "ORVO" of installations
// inside the destination; entries of other folders stay.
class TSetupUpdateTaskRemoveUninstallInfo : public TSetupUpdateTask {
public:
  void Execute(TQELStringList* list) override;
};

// Removes the desktop links and the start-menu folders of "ORVO", and of
// "ORVO3" when the installed version is below 4000.
class TSetupUpdateTaskRemoveShortcuts : public TSetupUpdateTask {
public:
  void Execute(TQELStringList* list) override;
};

// Runs "Rodurire.exe /REG=U" of the destination (failures ignored) and
// removes the product's installed-program entry.
class TSetupUpdateTaskRemoveFromRegistry : public TSetupUpdateTask {
public:
  void Execute(TQELStringList* list) override;
};

// Carries one profile over to the new version: copies the old profile folder
// to the new one, takes the new folder out of the deletion list, renames
// configuration files of versions below 4000 and drops the files earlier
// versions no longer need.
class TSetupUpdateTaskUpdateConfigs : public TSetupUpdateTask {
public:
  explicit TSetupUpdateTaskUpdateConfigs(TSetupProfileInfo& profile) : profile_(profile) {}
  void Execute(TQELStringList* list) override;

private:
  TSetupProfileInfo& profile_;
};
