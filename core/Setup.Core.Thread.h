// The action framework and the worker thread that runs a run's actions.
//
// An installation, an update and an uninstallation are each an ordered list of
// actions run one after the other on one worker thread. Progress: every action
// weighs the same; the overall percent is the mean of the actions' percents.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QEL.Classes.Thread.h"
#include "Setup.Core.ProductInfo.h"

class TSetupResources;
class TQELIniFile;
class TSetupScript;
class TSetupScriptFile;
class TSetupSummaryBuilder;

// Script files an action works on; the script owns them.
using TSetupFileList = std::vector<const TSetupScriptFile*>;

// Common base of actions and update tasks.
class TSetupPersistent {
public:
  virtual ~TSetupPersistent() = default;
  TSetupProductInfo& ProductInfo() const;
};

class TSetupAction : public TSetupPersistent {
public:
  // Does the action's work on the worker thread.
  virtual void Execute() = 0;
  // Adds the action's lines to the ready-to-install summary.
  virtual void AddSummary(TSetupSummaryBuilder& builder);
  // Told, on the terminating thread, that the worker is being terminated while
  // this action is current.
  virtual void Cancel() {}
  // Whether the action writes the uninstaller (WriteUninstaller): the worker
  // then copies it ahead (TSetupUninstallerCopy).
  virtual bool WritesUninstaller() const { return false; }
  // Told on the worker when the product's files have settled: the closing
  // of the product's windows found none left, so nothing of the product
  // writes them any more. An action may then begin, on a thread of its own,
  // work that only reads them (and writes nothing the run does not undo);
  // its Execute waits for that work.
  virtual void FilesSettled() {}
  // Stops the work FilesSettled began and waits for it. The worker calls it
  // for every action before the run ends, however it ends.
  virtual void EndWorkAhead() {}
  // Whether the action changes anything the run's journal takes back. The
  // run is committed before the actions at its end that change nothing
  // (the shell's refresh and its pause), so the commit's clean-up runs
  // beside them.
  virtual bool ChangesFiles() const { return true; }

  // Execute, then SetProgress(100).
  void Run();
  int Progress() const { return progress_; }
  // Changes Progress and calls OnProgress; the same value again does nothing.
  void SetProgress(int value);
  std::function<void(TSetupAction&)> OnProgress;
  // Called by an action that finds the product's files settled (see
  // FilesSettled); the worker tells every action.
  std::function<void()> OnFilesSettled;

  // A status text for the install page.
  void ShowStatus(const std::string& text);
  std::string GetText(const std::string& section, const std::string& key) const;
  std::string GetCommonText(const std::string& key) const;
  const TSetupResources& Resources() const;
  TQELIniFile& Options() const;
  const TSetupScript& Script() const;

  // Writes one script file into place (the run's extraction helper).
  void Extract(const TSetupScriptFile& file);
  // Creates the folder chain or raises with the language text "E3".
  void ForceFolder(const std::string& path);
  // Leaves "Uninstall.exe" and "Uninstall.dat" (the installed-file log of
  // files, then the two of them) in destPath and, unless the run is
  // portable, registers the product among the installed programs.
  void WriteUninstaller(const std::string& destPath, const TSetupFileList& files);

private:
  int progress_ = 0;
};

using TSetupActionList = std::vector<std::unique_ptr<TSetupAction>>;

// Makes a class reference for an action type.
template <typename T>
TSetupActionClass ActionClassOf() {
  return [] { return std::unique_ptr<TSetupAction>(new T); };
}

class TSetupThread : public TQELThread {
public:
  TSetupThread();
  // Terminates, waits for the end (delivering notifications), frees the actions.
  ~TSetupThread() override;

  const TSetupActionList& Actions() const { return actions_; }

protected:
  void Execute() override;
  // After the terminate flag is set: cancels the current action.
  void DoTerminate() override;
  virtual void PopulateActions();
  // Commits the run's journal when every action succeeded; otherwise rolls
  // every change back and adds what that left to the run's errors.
  void EndJournal();

private:
  // Ends every action's work ahead and the uninstaller's copy ahead.
  void EndWorkAhead();
  // Commits the run's journal on a thread of its own, once only actions
  // that change nothing are left; Execute waits for it at the end.
  void CommitBeside();

  void ReportProgress();
  void SetCurrentAction(TSetupAction* action);

  TSetupActionList actions_;
  TSetupAction* current_ = nullptr;
  std::mutex lock_;  // guards current_
  bool committedBeside_ = false;
  std::thread committing_;
};
