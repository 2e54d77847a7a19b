// The main-thread call queue: how other threads have work done on the main
// thread and wait for it (the role a message-only window plays elsewhere).
//
// Contract:
//  - RunOnMainThread(fn) on the main thread runs fn at once, inside the call.
//  - RunOnMainThread(fn) on any other thread queues fn and blocks until the
//    main thread has run it; an exception thrown by fn is rethrown in the
//    caller's thread.
//  - The main thread runs queued calls only where it drains the queue:
//    DrainMainThreadQueue, WaitOnMainThread (every wait of the main thread for
//    another thread goes through it), or the UI's event loop after the wake-up
//    hook fired. A main thread that waits any other way while a worker sends
//    would deadlock; all waits in this program go through WaitOnMainThread.
//  - Calls run in the order they were queued.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// The thread that loaded the program is the main thread. Tests may move the
// role to the calling thread.
bool IsMainThread();
void MakeCurrentThreadMain();

void RunOnMainThread(const std::function<void()>& fn);

// Runs every call queued so far on the calling (main) thread. Returns the
// number of calls run. Does nothing off the main thread.
int DrainMainThreadQueue();

// On the main thread: drains the queue until done() is true or the timeout
// passes, waking at least every 100 ms and whenever a call is queued or
// WakeMainThread is called. Off the main thread: polls done() with plain
// waits. Returns done()'s final value. A negative timeout waits without limit.
bool WaitOnMainThread(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Wakes a WaitOnMainThread so it re-tests its condition (a thread ended, ...).
void WakeMainThread();

// Called (on the queuing thread) whenever a call is queued, so that an event
// loop can schedule a drain. One hook; nullptr removes it.
void SetMainThreadWakeupHook(std::function<void()> hook);

}  // namespace platform
