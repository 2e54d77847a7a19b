/*
 * Lets other threads run a function on the main thread and wait for it. RunOnMainThread queues a
 * Call held on its own stack, bumps the wake-up counter, notifies the main thread and runs the
 * hook, then blocks until DrainMainThreadQueue on the main thread marks the call done. An
 * exception the function throws is carried back and rethrown in the caller. WaitOnMainThread
 * drains the queue while it polls its condition, so queued calls are served while the main thread
 * waits.
 */
#include "MainThreadQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Lives on the calling thread's stack; it stays valid because that thread waits until done is set
// under the mutex.
struct Call {
  const std::function<void()>* fn;
  std::exception_ptr error;
  bool done = false;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable queued;    // main thread: something to do or to re-test
  std::condition_variable finished;  // callers: a call completed
  std::deque<Call*> calls;
  std::thread::id main = std::this_thread::get_id();
  std::function<void()> hook;
  // Counts every wake-up request; a waiter compares it with the value it saw to detect one.
  unsigned long wakeups = 0;
};

Queue& Q() {
  static Queue q;  // constructed during static initialisation on the main thread
  return q;
}

// Builds the queue during static initialisation, so main records the thread that runs it.
[[maybe_unused]] const bool registered = (Q(), true);

}  // namespace

bool IsMainThread() {
  std::lock_guard lock(Q().mutex);
  return Q().main == std::this_thread::get_id();
}

void MakeCurrentThreadMain() {
  std::lock_guard lock(Q().mutex);
  Q().main = std::this_thread::get_id();
}

void RunOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto& q = Q();
  Call call{&fn, nullptr, false};
  std::function<void()> hook;
  {
    std::lock_guard lock(q.mutex);
    q.calls.push_back(&call);
    ++q.wakeups;
    hook = q.hook;
  }
  q.queued.notify_all();
  if (hook) hook();
  std::unique_lock lock(q.mutex);
  q.finished.wait(lock, [&] { return call.done; });
  if (call.error) std::rethrow_exception(call.error);
}

int DrainMainThreadQueue() {
  if (!IsMainThread()) return 0;
  auto& q = Q();
  int ran = 0;
  for (;;) {
    Call* call;
    {
      std::lock_guard lock(q.mutex);
      if (q.calls.empty()) break;
      call = q.calls.front();
      q.calls.pop_front();
    }
    try {
      (*call->fn)();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(q.mutex);
      // Set under the mutex, so the waiting caller cannot miss it between its test and its wait.
      call->done = true;
    }
    q.finished.notify_all();
    ++ran;
  }
  return ran;
}

bool WaitOnMainThread(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  // A negative timeout waits without limit.
  const bool limited = timeout.count() >= 0;
  const auto deadline = clock::now() + (limited ? timeout : std::chrono::milliseconds(0));
  const bool main = IsMainThread();
  auto& q = Q();
  for (;;) {
    // Noted before the test, so a wake-up that comes in between is not lost.
    unsigned long seen;
    {
      std::lock_guard lock(q.mutex);
      seen = q.wakeups;
    }
    if (main) DrainMainThreadQueue();
    if (done()) return true;
    auto now = clock::now();
    if (limited && now >= deadline) return false;
    auto slice = std::chrono::milliseconds(100);
    // The extra millisecond keeps the last slice from ending just short of the deadline.
    if (limited) slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
    std::unique_lock lock(q.mutex);
    q.queued.wait_for(lock, slice, [&] { return q.wakeups != seen || (main && !q.calls.empty()); });
  }
}

void WakeMainThread() {
  auto& q = Q();
  {
    std::lock_guard lock(q.mutex);
    ++q.wakeups;
  }
  q.queued.notify_all();
}

void SetMainThreadWakeupHook(std::function<void()> hook) {
  std::lock_guard lock(Q().mutex);
  Q().hook = std::move(hook);
}

}  // namespace platform
