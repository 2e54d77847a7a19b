/*
 * Checks the main-thread queue: RunOnMainThread hands a closure to the thread marked by
 * MakeCurrentThreadMain, which runs it inside WaitOnMainThread, and WakeMainThread makes that wait
 * check its predicate again.
 */
#include "MainThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;

// Several workers each send many calls while the main thread waits for them;
// every call runs on the main thread, in order per worker, and nobody hangs.
TEST(MainThreadQueue, WorkersBlockedInSendsNeverDeadlockAWaitingMainThread) {
  MakeCurrentThreadMain();
  constexpr int kWorkers = 4, kCalls = 200;
  std::vector<std::vector<int>> seen(kWorkers);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i)
        RunOnMainThread([&, w, i] {
          EXPECT_TRUE(IsMainThread());
          seen[size_t(w)].push_back(i);
        });
      // Counted before the wake, so the predicate checked after waking already sees this worker as
      // done.
      ++finished;
      WakeMainThread();
    });
  EXPECT_TRUE(WaitOnMainThread([&] { return finished == kWorkers; }, std::chrono::seconds(60)));
  for (auto& t : workers) t.join();
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(s[size_t(i)], i);
  }
}

TEST(MainThreadQueue, CallsOnTheMainThreadRunAtOnceAndErrorsReachTheSender) {
  MakeCurrentThreadMain();
  int ran = 0;
  // Sent from the main thread itself, the call runs before RunOnMainThread returns.
  RunOnMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);

  bool caught = false;
  std::thread t([&] {
    try {
      RunOnMainThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
  });
  std::atomic<bool> joined{false};
  // Joining t on the main thread would block the very thread that must run t's closure, so a
  // helper thread joins it and then wakes the main thread.
  std::thread joiner([&] {
    t.join();
    joined = true;
    WakeMainThread();
  });
  EXPECT_TRUE(WaitOnMainThread([&] { return joined.load(); }, std::chrono::seconds(30)));
  joiner.join();
  EXPECT_TRUE(caught);
}

TEST(MainThreadQueue, WaitTimesOut) {
  MakeCurrentThreadMain();
  EXPECT_FALSE(WaitOnMainThread([] { return false; }, std::chrono::milliseconds(30)));
  // A zero timeout still checks the predicate once, so a condition that already holds gives true.
  EXPECT_TRUE(WaitOnMainThread([] { return true; }, std::chrono::milliseconds(0)));
}
