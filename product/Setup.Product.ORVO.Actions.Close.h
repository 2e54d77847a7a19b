// Closing the product's running windows before a run touches any file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Setup.Core.Thread.h"

// Every run's first action. In passes, asks the first top-level window of each
// of the product's window classes to close, then pauses; the action ends
// after the first pass that found no window, so it always takes at least one
// pause; that pass tells the run the product's files have settled, and the
// backup begins beside the pause. It also ends when the worker is terminated, and an unattended run
// gives up with the language text "E5" once its passes have still found
// windows for UnattendedLimit.
class TSetupActionCloseApplications : public TSetupAction {
public:
  // The window classes, in the order each pass looks for them.
  static const char* const kWindowClasses[7];
  static constexpr std::chrono::milliseconds kPause{2000};
  static constexpr std::chrono::seconds kUnattendedLimit{60};

  void Execute() override;
  void Cancel() override;

private:
  // One pass: true when a window was found (and asked to close).
  bool ClosePass();
  // The pause after a pass; false when the worker is being terminated.
  bool Pause();

  std::mutex lock_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};
