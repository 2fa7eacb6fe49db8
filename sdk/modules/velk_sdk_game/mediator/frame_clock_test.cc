#include "sdk/modules/velk_sdk_game/mediator/frame_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/tick.h"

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

// A counter of 3 ticks a nanosecond, read `kReadNs` before the clock: every
// tick the reader gives lies between the millisecond of its stamp and that
// of its clock read, however the calls fall against the milliseconds' ends,
// and once the rate is known most calls read no clock.
TEST(FrameTickReaderTest, HeldTicksAreTheClocksOwn) {
  constexpr uint64_t kReadNs = 40;
  struct Case {
    const char* name;
    uint64_t start_ns;
    uint64_t step_ns;
    int calls;
    bool reads_most;  // a call this far after the last reads the clock
  } kCases[] = {
      {"ten microseconds apart", 5'000'000'123, 10'000, 30'000, false},
      {"just under a millisecond apart", 7'000'000'000, 999'999, 400, true},
      {"a few milliseconds apart", 1'000'999'990, 3'000'017, 200, true},
      {"a nanosecond apart across a millisecond's end", 8'999'950'000, 1,
       100'000, false},
      {"past the 32-bit tick's wrap",
       (uint64_t{1} << 32) * 1'000'000 - 150'000'000, 7'777, 20'000, false},
  };
  for (const Case& c : kCases) {
    FrameTickReader reader;
    uint64_t ns = c.start_ns;
    int reads = 0;
    // Calibration: calls a millisecond apart for a tenth of a second.
    for (int i = 0; i < 100; ++i, ns += 1'000'000) {
      reader.Tick(3 * ns + 12345, [&] { return ns + kReadNs; });
    }
    for (int i = 0; i < c.calls; ++i, ns += c.step_ns) {
      const uint32_t tick = reader.Tick(3 * ns + 12345, [&] {
        ++reads;
        return ns + kReadNs;
      });
      const auto low = static_cast<uint32_t>(ns / 1'000'000);
      const auto high = static_cast<uint32_t>((ns + kReadNs) / 1'000'000);
      ASSERT_TRUE(tick == low || tick == high)
          << c.name << " call " << i << ": " << tick << " at " << ns;
    }
    if (c.reads_most) {
      EXPECT_GT(reads, c.calls / 2) << c.name;
    } else {
      EXPECT_LT(reads, c.calls / 5) << c.name;
    }
  }
}

// A counter that reads lower than at the last clock read (another
// processor's) never holds the tick.
TEST(FrameTickReaderTest, ACounterBehindTheLastReadReadsTheClock) {
  FrameTickReader reader;
  uint64_t ns = 2'000'000'000;
  for (int i = 0; i < 100; ++i, ns += 1'000'000) {
    reader.Tick(3 * ns, [&] { return ns; });
  }
  int reads = 0;
  const uint32_t tick = reader.Tick(3 * ns - 100, [&] {
    ++reads;
    return ns + 5'000'000;
  });
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(tick, static_cast<uint32_t>((ns + 5'000'000) / 1'000'000));
}

// Once the stamps are known to be the counter's, each Now keeps the log
// stamp it read, for a line the caller makes next: the stamps read around
// the call bracket it.
TEST(FrameTickReaderTest, NowKeepsTheLogStampItRead) {
  FrameTickReader reader;
  reader.Now();  // the first read learns the stamps' source
  if (g3log::log_stamp_internal::g_source.load() !=
      g3log::log_stamp_internal::kCounterStamps) {
    reader.Now();
    EXPECT_EQ(reader.stamp(), 0u) << "no counter, no stamp to share";
    return;
  }
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = g3log::LogStampNow();
    reader.Now();
    const uint64_t after = g3log::LogStampNow();
    ASSERT_GE(reader.stamp(), before) << i;
    ASSERT_LE(reader.stamp(), after) << i;
  }
}

// On the real clocks: each tick lies between the system ticks read around it.
TEST(FrameTickReaderTest, NowAgreesWithTheSystemTick) {
  FrameTickReader reader;
  const uint64_t end = platform::GetTickCount64() + 150;
  while (platform::GetTickCount64() < end) {
    const uint32_t before = platform::GetTickCount();
    const uint32_t tick = reader.Now();
    const uint32_t after = platform::GetTickCount();
    ASSERT_LE(tick - before, after - before);
  }
}

}  // namespace
}  // namespace velk
