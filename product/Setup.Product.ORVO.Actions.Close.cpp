#include "Setup.Product.ORVO.Actions.Close.h"

#include "Platform.h"

#include "QEL.Utils.Common.h"
#include "Setup.Core.h"

const char* const TSetupActionCloseApplications::kWindowClasses[7] = {
    "TORVO2EditorForm", "TORVO2MainW",    "TORVO3MainWindow", "TORVOATEForm",
    "TORVOConverterMainForm", "TORVOLibMainForm", "TORVOMainForm",
};

bool TSetupActionCloseApplications::ClosePass() {
  bool found = false;
  for (const char* cls : kWindowClasses) {
    if (TQELWindow window = qeFindWindow(cls)) {
      qeCloseWindow(window);
      found = true;
    }
  }
  return found;
}

bool TSetupActionCloseApplications::Pause() {
  std::unique_lock guard(lock_);
  return !wake_.wait_for(guard, platform::FixedPause(kPause), [this] { return cancelled_; });
}

void TSetupActionCloseApplications::Cancel() {
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

void TSetupActionCloseApplications::Execute() {
  ShowStatus(GetCommonText("A8"));
  const bool unattended = CurrentSetup->HasFlag(sfAuto);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const bool found = ClosePass();
    // A window that never closes would keep an unattended run here for good.
    if (found && unattended && std::chrono::steady_clock::now() - start >= kUnattendedLimit)
      throw EInstallerInstallError(GetCommonText("E5"));
    // No window was left to ask: the work that reads the product's files
    // (the backup) need not wait for this pass's pause.
    if (!found && OnFilesSettled) OnFilesSettled();
    if (!Pause()) return;  // the worker is being terminated: the run ends as cancelled
    if (!found) return;
  }
}
