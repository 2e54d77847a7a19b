// TQELThread: a worker thread created suspended, with a terminate flag.
//
// The owner creates it, calls Start once, and eventually Terminate and
// WaitFor (or destroys it). WaitFor on the main thread keeps running calls
// that the worker queues for the main thread (platform/MainThreadQueue.h), so a
// worker blocked in such a call never deadlocks against its waiting owner.
//
// Derived classes implement Execute and must call TerminateAndWait() in their
// own destructor: the thread may still be running Execute of the derived part.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

class TQELThread {
public:
  TQELThread();
  virtual ~TQELThread();
  TQELThread(const TQELThread&) = delete;
  TQELThread& operator=(const TQELThread&) = delete;

  // Lets the suspended thread run Execute. Only the first call has an effect.
  void Start();
  // Sets the terminate flag and calls DoTerminate; Execute is expected to
  // notice Terminated() and return early. Idempotent.
  void Terminate();
  bool Terminated() const noexcept { return terminated_.load(); }
  bool Started() const noexcept { return started_; }
  // True once Execute has returned (or the thread was never started).
  bool Finished() const noexcept { return !started_ || finished_.load(); }
  // Waits until Execute has returned; true when it did within the timeout
  // (negative: no limit). Joins the thread once it has finished.
  bool WaitFor(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Terminate, then WaitFor without limit.
  void TerminateAndWait();

protected:
  virtual void Execute() = 0;
  // Called from Terminate (on the terminating thread) after the flag is set.
  virtual void DoTerminate() {}

private:
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};
