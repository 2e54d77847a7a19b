// The first action of an installation: before any new file is written it
// backs the previous installation up into a ZIP archive under "!Backup/"
// (unless the run has NoBackup), decides which old files go, lets the update
// tasks migrate the users' profiles and adjust that decision, and deletes.
//
// Nothing is deleted before the archive is complete, under its final name,
// and reads back with every listed entry: a failed or interrupted backup
// leaves the previous installation as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QEL.Classes.StringList.h"
#include "Setup.Core.Thread.h"
#include "Setup.Product.ORVO.Update.h"

// The files of a backup, each with its name inside the archive.
class TSetupBackupFileList {
public:
  struct TItem {
    std::string ArchiveName;  // "/" between folders, the name's bytes as on disk
    std::string Source;       // full path on disk, byte for byte
    std::string User;         // the profile's owner; "" for the installation's own files
    std::uint64_t Size = 0;
  };
  void Add(TItem item) { items_.push_back(std::move(item)); }
  // Takes out every item whose source's file name is name (without regard
  // to case) and returns them.
  std::vector<TItem> Remove(const std::string& name);
  int Count() const { return int(items_.size()); }
  const TItem& Items(int i) const { return items_[size_t(i)]; }
  std::vector<TItem>& All() { return items_; }

private:
  std::vector<TItem> items_;
};

// The backup begins as soon as the product's files have settled (the close
// action's pass found no window), on a thread of its own beside the close
// action's pause and the product's decode; Execute waits for it. Until then
// it shows nothing: the status and progress are Execute's.
class TSetupActionPrepare : public TSetupAction {
public:
  TSetupActionPrepare();
  ~TSetupActionPrepare() override;
  // Fails the run, before anything is deleted or written, when the
  // destination's file system cannot hold the new files.
  void CheckSpace();
  // The room a run into dest needs (the product's files and the
  // uninstaller beside them; what it replaces keeps its room until the run
  // has succeeded) and what the file system that would hold dest has free
  // (from its nearest folder that exists). False when either is unknown:
  // needed is only known once the product package is decoded, and with
  // wait false nothing waits for that.
  static bool Space(const std::string& dest, bool wait, std::int64_t& needed, std::int64_t& free);
  void Execute() override;
  void AddSummary(TSetupSummaryBuilder& builder) override;
  void Cancel() override { cancelled_ = true; }
  void FilesSettled() override;
  void EndWorkAhead() override;

  // "z Before install <version> [yyyy.MM.dd hh-mm-ss].zip" for the local time.
  static std::string ArchiveName(const std::string& version, std::int64_t time);

  const TSetupProfileInfoList& Profiles() const { return *profiles_; }

private:
  // The users' profiles and the update tasks that will run.
  void Gather();
  // Archives what the backup keeps and adds it to deletion; report: on the
  // worker, with the status and progress shown.
  void Backup(TQELStringList& deletion, bool report);
  // The backup begun ahead: waits for it, showing its progress.
  void WaitForBackup();
  void WriteArchive(const std::string& backup, TSetupBackupFileList& list);
  void KeepUpdateFolders(TQELStringList& deletion);
  void PruneBackups(TQELStringList& deletion);
  void AddObsoleteFiles(TQELStringList& deletion);
  void AddProductFiles(TQELStringList& deletion);
  void RunUpdateTasks(TQELStringList& deletion);
  void DeleteFiles(TQELStringList& deletion);
  void UpdateProgress();

  std::unique_ptr<TSetupProfileInfoList> profiles_;
  std::vector<std::unique_ptr<TSetupUpdateTask>> tasks_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<bool> cancelled_{false};

  // The backup begun ahead, and what it leaves for Execute.
  std::thread ahead_;
  std::mutex aheadLock_;
  std::condition_variable aheadDone_;
  bool aheadEnded_ = false;      // guarded by aheadLock_
  std::exception_ptr aheadError_;
  TQELStringList aheadDeletion_;
  // The early flush of the clean-up's changes.
  std::thread flushAhead_;
};
