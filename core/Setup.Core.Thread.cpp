#include "Setup.Core.Thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "Platform.Journal.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Uninstall.h"
#include "Setup.Core.h"

namespace {

// The action's class name, for the log.
std::string ActionName(const TSetupAction& action) {
  const char* mangled = typeid(action).name();
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : mangled;
  std::free(name);
  return text;
}

}  // namespace

TSetupProductInfo& TSetupPersistent::ProductInfo() const { return CurrentSetup->ProductInfo(); }

void TSetupAction::AddSummary(TSetupSummaryBuilder&) {}

void TSetupAction::Run() {
  Execute();
  SetProgress(100);
}

void TSetupAction::SetProgress(int value) {
  if (value == progress_) return;
  progress_ = value;
  if (OnProgress) OnProgress(*this);
}

void TSetupAction::ShowStatus(const std::string& text) { CurrentSetup->SendNotificationText(inStatusText, text); }

std::string TSetupAction::GetText(const std::string& section, const std::string& key) const {
  return Resources().GetText(section, key);
}

std::string TSetupAction::GetCommonText(const std::string& key) const { return GetText("Common", key); }

const TSetupResources& TSetupAction::Resources() const { return CurrentSetup->Resources(); }

TQELIniFile& TSetupAction::Options() const { return CurrentSetup->Options(); }

const TSetupScript& TSetupAction::Script() const { return Resources().Script(); }

void TSetupAction::Extract(const TSetupScriptFile& file) { CurrentSetup->ExtractHelper().Extract(file); }

void TSetupAction::ForceFolder(const std::string& path) { CurrentSetup->ExtractHelper().ForceFolder(path); }

TSetupThread::TSetupThread() = default;

TSetupThread::~TSetupThread() { TerminateAndWait(); }

void TSetupThread::Execute() {
  try {
    PopulateActions();
    // The uninstaller is copied beside the run's first steps, which wait
    // for the product package to be decoded.
    for (auto& action : actions_)
      if (action->WritesUninstaller()) {
        CurrentSetup->UninstallerCopy().Start(CurrentSetup->DestPath());
        break;
      }
    for (size_t i = 0; i < actions_.size(); ++i) {
      if (Terminated()) break;
      TSetupAction* action = actions_[i].get();
      if (!committedBeside_ && !CurrentSetup->HasErrors() &&
          std::none_of(actions_.begin() + std::ptrdiff_t(i), actions_.end(),
                       [](const auto& a) { return a->ChangesFiles(); }))
        CommitBeside();
      SetCurrentAction(action);
      if (SetupLogging()) SetupLog("Action started: " + ActionName(*action));
      action->Run();
      if (SetupLogging()) SetupLog("Action ended: " + ActionName(*action));
    }
  } catch (const EOSError& e) {
    // The list shows a sentence; the log keeps the code and the system's text.
    SetupLog("System error: " + e.Message());
    AddSetupError(SystemErrorText(e));
  } catch (const Exception& e) {
    AddSetupError(e.Message());
  } catch (const std::exception& e) {
    // Outside the program's family, yet it must not end the process silently.
    AddSetupError(e.what());
  }
  EndWorkAhead();
  // A run committed before its last actions is complete: a cancel that came
  // during them takes nothing back.
  const bool committed = committedBeside_;
  if (committing_.joinable()) committing_.join();
  if (!committed) EndJournal();
  const bool cancelled = Terminated() && !committed;
  if (SetupLogging()) SetupLog(cancelled ? "The run was cancelled" : "The run ended");
  CurrentSetup->SendNotification(inFinished, cancelled ? 1 : 0);
}

void TSetupThread::EndWorkAhead() {
  for (auto& action : actions_) action->EndWorkAhead();
  // Done before the journal ends: a copy not placed is no change to keep.
  CurrentSetup->UninstallerCopy().Finish();
}

void TSetupThread::CommitBeside() {
  EndWorkAhead();
  committedBeside_ = true;
  if (!platform::JournalActive()) return;
  // The journal's commit deletes what the run replaced; the actions that
  // change nothing run meanwhile.
  committing_ = std::thread([] { platform::CommitJournal(); });
}

void TSetupThread::EndJournal() {
  if (!platform::JournalActive()) return;
  if (!Terminated() && !CurrentSetup->HasErrors()) {
    platform::CommitJournal();
    return;
  }
  // A run that failed or was cancelled takes back every change it made.
  const bool update = CurrentSetup->Mode() == smInstall && CurrentSetup->ProductInfo().GetInstalledVersion() > 0;
  const bool changed = platform::JournalChanges() > CurrentSetup->UninstallerCopy().JournalChanges();
  const platform::JournalResult result = platform::RollbackJournal();
  if (!changed) return;  // it failed before its first change
  if (result.failed.empty()) {
    AddSetupError(CurrentSetup->Mode() == smUninstall ? "Nothing was removed: the installation was restored."
                  : update                             ? "The previous installation was restored."
                                                       : "Nothing was installed.");
    return;
  }
  std::string text = "These could not be restored:";
  for (const std::string& f : result.failed) text += "\r\n" + f;
  AddSetupError(text);
}

void TSetupThread::PopulateActions() {
  CurrentSetup->ProductInfo().EnumActionClasses([this](TSetupActionClass cls) {
    auto action = cls();
    action->OnProgress = [this](TSetupAction&) { ReportProgress(); };
    action->OnFilesSettled = [this] {
      for (auto& a : actions_) a->FilesSettled();
    };
    actions_.push_back(std::move(action));
  });
}

void TSetupThread::ReportProgress() {
  int overall = 0;
  if (!actions_.empty()) {
    int sum = 0;
    for (auto& a : actions_) sum += a->Progress();
    overall = sum / int(actions_.size());
  }
  int current;
  {
    std::lock_guard guard(lock_);
    current = current_ ? current_->Progress() : 0;
  }
  CurrentSetup->SendNotification(inProgress, std::intptr_t((std::uint32_t(overall) << 16) | (std::uint32_t(current) & 0xFFFF)));
  CurrentSetup->SendNotification(inProgressChanged, 0);
}

void TSetupThread::SetCurrentAction(TSetupAction* action) {
  {
    // Only the assignment is guarded: the report below waits for the main
    // thread, which may itself be waiting for this lock in DoTerminate.
    std::lock_guard guard(lock_);
    current_ = action;
  }
  if (action) ReportProgress();
}

void TSetupThread::DoTerminate() {
  std::lock_guard guard(lock_);
  if (current_) current_->Cancel();
}
