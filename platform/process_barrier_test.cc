#include "platform/process_barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace pf = velk::platform;

// Store buffering: each thread stores its flag and then loads the other's.
// One side has no fence, only the compiler's; the other's process barrier
// has to stand in for it, so no round may see both loads find 0.
TEST(ProcessBarrierTest, StandsInForTheFenceOfTheOtherThread) {
  if (!pf::ProcessBarrierAvailable()) GTEST_SKIP() << "no process barrier";
  constexpr int kRounds = 3000;
  std::vector<std::atomic<int>> light_flag(kRounds), heavy_flag(kRounds);
  std::vector<int> light_saw(kRounds, -1), heavy_saw(kRounds, -1);
  std::atomic<int> round{-1};
  std::thread light([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load(std::memory_order_acquire) < r) {
      }
      light_flag[r].store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      light_saw[r] = heavy_flag[r].load(std::memory_order_relaxed);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    round.store(r, std::memory_order_release);
    heavy_flag[r].store(1, std::memory_order_relaxed);
    pf::ProcessBarrier();
    heavy_saw[r] = light_flag[r].load(std::memory_order_relaxed);
  }
  light.join();
  int both_missed = 0;
  for (int r = 0; r < kRounds; ++r) {
    both_missed += light_saw[r] == 0 && heavy_saw[r] == 0;
  }
  EXPECT_EQ(both_missed, 0);
}

// A thread that must not wait for the registration learns of it here.
TEST(ProcessBarrierTest, ReadyOnceAvailable) {
  if (!pf::ProcessBarrierAvailable()) GTEST_SKIP() << "no process barrier";
  EXPECT_TRUE(pf::ProcessBarrierReady());
}

}  // namespace
