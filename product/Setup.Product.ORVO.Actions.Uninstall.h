// The two actions of an uninstallation: what the installation registered
// outside its folder, then its files, and, as the user chose, its backups
// and the users' data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Setup.Core.Thread.h"

class TSetupUpdateTask;

// Removes the context-menu extension, the shortcuts, the integration and the
// installed-program entry (three update tasks, in that order).
class TSetupActionUninstallIntegration : public TSetupAction {
public:
  TSetupActionUninstallIntegration();
  ~TSetupActionUninstallIntegration() override;
  void Execute() override;

private:
  std::vector<std::unique_ptr<TSetupUpdateTask>> tasks_;
};

class TSetupActionUninstallFiles : public TSetupAction {
public:
  struct TFolder {
    std::string Path;  // complete
    bool Whole;        // delete with everything in it; else only when empty
    bool operator==(const TFolder& other) const { return Path == other.Path && Whole == other.Whole; }
  };

  void Execute() override;
  // The destination + each entry of the installed-file log, in log order,
  // without duplicates. An entry that would lead outside the destination is
  // left out: a damaged or hostile log never deletes elsewhere.
  std::vector<std::string> CreateFileList() const;
  // Every subfolder of the destination (children before parents), plain;
  // "!Backup/" whole when backups go; then the content as chosen.
  std::vector<TFolder> CreateDirsList() const;
  // "RemoveBackups" of section "Common" (default: on in an Auto run).
  bool WantsRemoveBackups() const;
  // "RemoveContent" of section "Common" (default off).
  bool WantsRemoveContent() const;

  // Whether the destination is, or holds, a folder that is not the
  // installation's own: the file-system root, a home, the program-files or
  // an applications folder itself, a desktop or the temporary folders' root.
  // Deleting such a destination whole would delete what was never ours.
  static bool HoldsForeignFolders(const std::string& dest);

private:
  void PrepareContent(std::vector<TFolder>& list) const;
};
