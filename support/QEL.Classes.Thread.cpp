/*
 * Runs Execute once on a std::thread. The worker sets finished_ and then wakes the main thread,
 * and WaitFor waits on that flag through the platform's main-thread wait before joining.
 */
#include "QEL.Classes.Thread.h"

#include "MainThreadQueue.h"

TQELThread::TQELThread() = default;

TQELThread::~TQELThread() { TerminateAndWait(); }

void TQELThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // Execute reports its own failures; nothing may escape a thread.
    }
    finished_.store(true);
    platform::WakeMainThread();
  });
}

void TQELThread::Terminate() {
  if (terminated_.exchange(true)) return;
  DoTerminate();
}

bool TQELThread::WaitFor(std::chrono::milliseconds timeout) {
  if (!started_) return true;
  bool done = platform::WaitOnMainThread([this] { return finished_.load(); }, timeout);
  // After a timeout the thread stays joinable, so a later WaitFor or the destructor can still join
  // it.
  if (done && thread_.joinable()) thread_.join();
  return done;
}

void TQELThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}
