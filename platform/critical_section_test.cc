#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_barrier.h"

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

// Each way of leaving: by the exchange; by a store with the process barrier
// ready from the start; and by a store from a turn made while the threads
// contend (the barrier becomes ready mid-run), where a sleeper that still
// went to sleep the old way must not lose its wake.
enum class Leaving { kExchange, kStore, kTurnMidRun };

struct LeavingCase {
  const char* name;
  Leaving leaving;
};
void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }

class CriticalSectionLeaveTest : public ::testing::TestWithParam<LeavingCase> {
 protected:
  void SetUp() override {
    if (GetParam().leaving == Leaving::kStore && !ProcessBarrierAvailable()) {
      GTEST_SKIP() << "no process barrier here";
    }
  }
  CriticalSection::LeaveBy leave_by() const {
    return GetParam().leaving == Leaving::kExchange
               ? CriticalSection::LeaveBy::kExchange
               : CriticalSection::LeaveBy::kStoreOnceBarrier;
  }
  // Makes the barrier ready partway through a run, when the case asks.
  void TurnMidRun(int round) const {
    if (GetParam().leaving == Leaving::kTurnMidRun && round == 2000) {
      ProcessBarrierAvailable();
    }
  }
};

// Threads that enter at one and two levels never overlap: every increment
// made under the lock counts.
TEST_P(CriticalSectionLeaveTest, ThreadsEnteringNestedNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  CriticalSection lock(leave_by());
  int inside = 0;
  int total = 0;
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (t == 0) TurnMidRun(round);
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
TEST_P(CriticalSectionLeaveTest, ThreadsAsleepOnAHeldLockAllGetIn) {
  constexpr int kWaiters = 4;
  CriticalSection lock(leave_by());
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
  // Asleep the old way, woken by leaves that store.
  TurnMidRun(2000);
  EXPECT_EQ(got_in, 0);
  lock.Leave();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(got_in, kWaiters);
  EXPECT_TRUE(FreeForAnotherThread(&lock));
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, CriticalSectionLeaveTest,
    ::testing::Values(LeavingCase{"ByExchange", Leaving::kExchange},
                      LeavingCase{"ByStore", Leaving::kStore},
                      LeavingCase{"ByStoreFromATurnMidRun",
                                  Leaving::kTurnMidRun}),
    [](const ::testing::TestParamInfo<LeavingCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace velk::platform
