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

}  // namespace
}  // namespace velk::platform
