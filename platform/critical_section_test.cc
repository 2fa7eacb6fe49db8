#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace velk::platform {
namespace {

// Asks from another thread whether the lock is free, leaving it as it was.
bool FreeForAnotherThread(CriticalSection* lock) {
  bool taken = false;
  std::thread other([&] {
    taken = lock->TryEnter();
    if (taken) lock->Leave();
  });
  other.join();
  return taken;
}

// The holder enters again, by Enter and by TryEnter, and the lock stays held
// until the last of its leaves.
TEST(CriticalSectionTest, TheHolderEntersAgainAndHoldsUntilItsLastLeave) {
  CriticalSection lock;
  lock.Enter();
  // Stops here on a lock that is not re-entrant, before an Enter would wait
  // for itself.
  ASSERT_TRUE(lock.TryEnter());
  lock.Enter();
  EXPECT_FALSE(FreeForAnotherThread(&lock));
  lock.Leave();
  lock.Leave();
  EXPECT_FALSE(FreeForAnotherThread(&lock));
  lock.Leave();
  EXPECT_TRUE(FreeForAnotherThread(&lock));
  // Taken again after a full release, it counts from one.
  EXPECT_TRUE(lock.TryEnter());
  EXPECT_FALSE(FreeForAnotherThread(&lock));
  lock.Leave();
  EXPECT_TRUE(FreeForAnotherThread(&lock));
}

// Threads that enter at one and two levels never overlap: every increment
// made under the lock counts.
TEST(CriticalSectionTest, ThreadsEnteringNestedNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  CriticalSection lock;
  int inside = 0;
  int total = 0;
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        lock.Enter();
        if ((round + t) % 2 == 0) lock.Enter();
        if (++inside != 1) overlapped = true;
        ++total;
        --inside;
        if ((round + t) % 2 == 0) lock.Leave();
        lock.Leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(total, kThreads * kRounds);
}

// A condition variable waits on it as on any lock held once: the wait lets
// another thread in, and the waiter holds the lock again when it returns.
TEST(CriticalSectionTest, AConditionWaitReleasesAndRetakesIt) {
  CriticalSection lock;
  std::condition_variable_any changed;
  bool ready = false;
  std::unique_lock<CriticalSection> hold(lock);
  std::thread setter([&] {
    std::lock_guard<CriticalSection> inner(lock);
    ready = true;
    changed.notify_all();
  });
  changed.wait(hold, [&] { return ready; });
  EXPECT_FALSE(FreeForAnotherThread(&lock));
  hold.unlock();
  setter.join();
  EXPECT_TRUE(FreeForAnotherThread(&lock));
}

// Threads that find the lock held far longer than a spin go to sleep on it;
// each leave lets the next one in, also while more still sleep, so all of
// them get in (a lost wake would leave one waiting for good).
TEST(CriticalSectionTest, ThreadsAsleepOnAHeldLockAllGetIn) {
  constexpr int kWaiters = 4;
  CriticalSection lock;
  std::atomic<int> waiting{0};
  int got_in = 0;
  lock.Enter();
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      ++waiting;
      lock.Enter();
      ++got_in;
      // Held across a sleep, so the others sleep on it again.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.Leave();
    });
  }
  while (waiting.load() != kWaiters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got_in, 0);
  lock.Leave();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(got_in, kWaiters);
  EXPECT_TRUE(FreeForAnotherThread(&lock));
}

}  // namespace
}  // namespace velk::platform
