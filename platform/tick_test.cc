#include "platform/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velk::platform {
namespace {

TEST(TickTest, ThirtyTwoBitTickIsTheLowHalfOfTheWideTick) {
  uint64_t wide = GetTickCount64();
  uint32_t narrow = GetTickCount();
  // Both are read a moment apart; the low halves agree within that moment.
  EXPECT_LE(static_cast<uint32_t>(narrow - static_cast<uint32_t>(wide)), 1000u);
}

TEST(TickTest, AdvancesWithTime) {
  uint64_t before = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(GetTickCount64() - before, 19u);
}

TEST(TickTest, CoarseTickAdvancesWithTimeInSteps) {
  uint64_t before = GetCoarseTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint64_t moved = GetCoarseTickCount64() - before;
  // Its steps are the scheduler's tick, at most 10 ms.
  EXPECT_GE(moved, 50u);
  EXPECT_LT(moved, 60000u);
}

}  // namespace
}  // namespace velk::platform
