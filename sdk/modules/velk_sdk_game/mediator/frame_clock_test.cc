#include "sdk/modules/velk_sdk_game/mediator/frame_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk {
namespace {

TEST(FrameClockTest, FramesAcrossTicks) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ticks;
    uint64_t last_ms;
    uint32_t wraps;
  } kCases[] = {
      {"steady", {1000, 2000, 3000}, 3000, 0},
      {"wrap near 2^32",
       {0xFFFFFF00u, 0xFFFFFFF0u, 100, 200},
       (uint64_t{1} << 32) + 200,
       1},
      {"young machine, small but rising", {50, 14000, 14999}, 14999, 0},
      {"small tick below previous but past the window",
       {40000, 20000},
       20000,
       0},
      {"two wraps",
       {0xFFFFFFF0u, 10, 0xFFFFFFF0u, 5},
       (uint64_t{2} << 32) + 5,
       2},
  };
  for (const Case& c : kCases) {
    FrameClock clock;
    uint32_t wraps = 0;
    for (uint32_t tick : c.ticks) {
      bool wrapped = false;
      clock.Advance(tick, &wrapped);
      wraps += wrapped ? 1 : 0;
      clock.EndFrame();
    }
    EXPECT_EQ(clock.ms(), c.last_ms) << c.name;
    EXPECT_EQ(clock.cycles(), c.wraps) << c.name;
    EXPECT_EQ(wraps, c.wraps) << c.name;
  }
}

TEST(FrameClockTest, WrapKeepsTrueElapsedTime) {
  FrameClock clock;
  uint64_t before = clock.Advance(0xFFFFFFFFu - 9, nullptr);
  clock.EndFrame();
  uint64_t after = clock.Advance(20, nullptr);
  EXPECT_EQ(after - before, 30u);
}

}  // namespace
}  // namespace velk
