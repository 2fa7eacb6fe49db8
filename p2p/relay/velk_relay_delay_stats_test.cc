/*
 * Checks the round-trip arithmetic and the delay ring through their public interface, with literal
 * times in place of a clock. Most ring tests configure a small window, feed samples and ticks in
 * time order, then compare counters and statistics with values worked out by hand. Two tests
 * instead drive a pair of rings in different ways and require equal state: one for advancing only
 * when due, one for jumping over long gaps. Sums are compared exactly, since an error made when a
 * slot leaves would stay in the window from then on.
 */
#include "p2p/relay/velk_relay_delay_stats.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velk::service {
namespace {

TEST(RelayRoundTripDelayTest, SixtyFourBitsAndNoWrappedValues) {
  EXPECT_EQ(RelayRoundTripDelay(1000, 900), 100);
  EXPECT_EQ(RelayRoundTripDelay(1000, 900, 30), 70);
  EXPECT_EQ(RelayRoundTripDelay(1000, 1000), 0);
  EXPECT_EQ(RelayRoundTripDelay(1000, 900, 100), 0);
  // In the future.
  EXPECT_EQ(RelayRoundTripDelay(1000, 1001), kRelayNoDelay);
  // 900 + 101 is 1001, one past `now`.
  EXPECT_EQ(RelayRoundTripDelay(1000, 900, 101), kRelayNoDelay);
  // Adding these two would wrap to 899 and look like a valid past time, so this fails if the check
  // is ever written as a sum.
  EXPECT_EQ(RelayRoundTripDelay(1000, 900, UINT64_MAX), kRelayNoDelay);
  // Near the top of the range the differences still work: 5 - 2 = 3.
  EXPECT_EQ(RelayRoundTripDelay(UINT64_MAX, UINT64_MAX - 5, 2), 3);
  // 65536 ms or more in the past: not 0 or 100 modulo 65536.
  const uint64_t now = 10000000;
  // The largest round trip that fits the result; one more gives kRelayNoDelay.
  EXPECT_EQ(RelayRoundTripDelay(now, now - 65535), 65535);
  EXPECT_EQ(RelayRoundTripDelay(now, now - 65536), kRelayNoDelay);
  EXPECT_EQ(RelayRoundTripDelay(now, now - 65636), kRelayNoDelay);
  EXPECT_EQ(RelayRoundTripDelay(now, 1), kRelayNoDelay);
  EXPECT_EQ(RelayRoundTripDelay(UINT64_MAX, 0), kRelayNoDelay);
  EXPECT_TRUE(IsSampledDelay(0));
  // The last delay sampled, as kRelayMaxSampledDelay itself is excluded.
  EXPECT_TRUE(IsSampledDelay(1999));
  EXPECT_FALSE(IsSampledDelay(2000));
  EXPECT_FALSE(IsSampledDelay(kRelayNoDelay));
  EXPECT_FALSE(IsSampledDelay(65535));
}

TEST(DelayStatsTest, UnconfiguredTakesNothingAndAnswersNoSamples) {
  DelayStats stats;
  EXPECT_FALSE(stats.configured());
  stats.AddSample(0, 50);
  // On a configured ring of 1000 ms slots this time would also move the ring; here it must do
  // nothing.
  stats.AddSample(5000, 50);
  stats.Advance(100000);
  // Nonzero on purpose: the zeros expected below show that outputs are written even when there is
  // nothing to measure.
  uint16_t mean = 7;
  uint16_t amp = 7;
  EXPECT_EQ(stats.WindowStats(&mean, &amp), DelayStats::kNoSamples);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(amp, 0);
  EXPECT_EQ(stats.TotalStats(&mean, &amp), DelayStats::kNoSamples);
  EXPECT_EQ(stats.total_count(), 0u);
}

TEST(DelayStatsTest, ConfigureRefusesWindowsTheRingCannotHold) {
  DelayStats stats;
  stats.Configure(1000, 301, 20);  // qos_cycle_num 301
  EXPECT_FALSE(stats.configured());
  stats.Configure(1000, 0, 20);
  EXPECT_FALSE(stats.configured());
  stats.Configure(0, 60, 20);
  EXPECT_FALSE(stats.configured());
  // The largest window allowed, equal to the ring's size. It also shows that earlier refusals do
  // not stick.
  stats.Configure(1000, 300, 20);
  EXPECT_TRUE(stats.configured());
  EXPECT_EQ(stats.window_slots(), 300);
}

TEST(DelayStatsTest, StatusGoesFromNoSamplesToTooFewToMeasured) {
  DelayStats stats;
  stats.Configure(1000, 60, 20);
  EXPECT_EQ(stats.WindowStats(nullptr, nullptr), DelayStats::kNoSamples);
  // Nineteen samples between 0 and 180 ms stay in the first slot, one short of the minimum of 20.
  for (int i = 0; i < 19; ++i) {
    stats.AddSample(10 * i, 100);
    uint16_t mean = 1;
    EXPECT_EQ(stats.WindowStats(&mean, nullptr), DelayStats::kTooFewSamples);
    EXPECT_EQ(mean, 0);
  }
  // The twentieth sample reaches the minimum. Equal samples have no spread, hence the amplitude of
  // 0.
  stats.AddSample(500, 100);
  uint16_t mean = 0;
  uint16_t amp = 9;
  EXPECT_EQ(stats.WindowStats(&mean, &amp), 0);
  EXPECT_EQ(mean, 100);
  EXPECT_EQ(amp, 0);
}

TEST(DelayStatsTest, MeanAndAmplitudeTruncated) {
  DelayStats stats;
  stats.Configure(1000, 60, 1);
  stats.AddSample(0, 10);
  stats.AddSample(0, 20);
  stats.AddSample(0, 31);
  // Mean 20.33, variance (100 + 400 + 961) / 3 - 20.33^2 = 73.56: 8.57.
  uint16_t mean = 0;
  uint16_t amp = 0;
  ASSERT_EQ(stats.WindowStats(&mean, &amp), 0);
  EXPECT_EQ(mean, 20);
  EXPECT_EQ(amp, 8);
  ASSERT_EQ(stats.TotalStats(&mean, &amp), 0);
  EXPECT_EQ(mean, 20);
  EXPECT_EQ(amp, 8);
}

TEST(DelayStatsTest, AdvanceMovesOneSlotPerCallOnceTheSlotIsOver) {
  DelayStats stats;
  stats.Configure(1000, 3, 1);
  // One ms before the slot's end at 1000, so nothing moves.
  stats.Advance(999);
  EXPECT_EQ(stats.current(), 0);
  stats.Advance(1000);
  EXPECT_EQ(stats.current(), 1);
  EXPECT_EQ(stats.slot(1).start_time, 1000u);
  // Far later: still one slot, starting where the last one ended.
  stats.Advance(50000);
  EXPECT_EQ(stats.current(), 2);
  EXPECT_EQ(stats.slot(2).start_time, 2000u);
}

// An owner that advances only when MsUntilDue says so (the relay worker)
// moves the ring when one advancing every millisecond does.
TEST(DelayStatsTest, AdvancedOnlyWhenDueItMovesAsAdvancedEveryMs) {
  EXPECT_EQ(DelayStats().MsUntilDue(0), UINT64_MAX);  // unconfigured
  DelayStats every;
  DelayStats due;
  every.Configure(1000, 3, 1);
  due.Configure(1000, 3, 1);
  int due_steps = 0;
  for (uint64_t now = 0; now <= 10000; ++now) {
    // Samples fall at 30, 730, 1430 and so on, never on a slot's end. Both rings are sampled
    // before they advance, so only the way of advancing differs.
    if (now % 700 == 30) {
      every.AddSample(now, static_cast<uint16_t>(now % 97));
      due.AddSample(now, static_cast<uint16_t>(now % 97));
    }
    every.Advance(now);
    if (due.MsUntilDue(now) == 0) {
      ++due_steps;
      due.Advance(now);
    }
    ASSERT_EQ(due.current(), every.current()) << now;
    ASSERT_EQ(due.window_count(), every.window_count()) << now;
    ASSERT_EQ(due.window_sum(), every.window_sum()) << now;
  }
  // One step at each slot end from 1000 to 10000. More would mean that MsUntilDue answered 0 too
  // early.
  EXPECT_EQ(due_steps, 10);
}

TEST(DelayStatsTest, SlotsLeaveTheWindowButStayInTheTotals) {
  DelayStats stats;
  stats.Configure(1000, 3, 1);
  stats.AddSample(0, 100);     // slot 0
  // AddSample moves the ring itself: (1500 - 0 - 1) / 1000 = 1 step.
  stats.AddSample(1500, 200);  // slot 1
  stats.AddSample(2500, 300);  // slot 2
  EXPECT_EQ(stats.window_count(), 3u);
  uint16_t mean = 0;
  ASSERT_EQ(stats.WindowStats(&mean, nullptr), 0);
  EXPECT_EQ(mean, 200);
  stats.Advance(3000);  // slot 3 opens, slot 0 leaves
  EXPECT_EQ(stats.window_count(), 2u);
  ASSERT_EQ(stats.WindowStats(&mean, nullptr), 0);
  // Slots 1 and 2 remain: (200 + 300) / 2.
  EXPECT_EQ(mean, 250);
  // These two calls push out slots 1 and 2 in turn, leaving a window of empty slots.
  stats.Advance(4000);
  stats.Advance(5000);
  EXPECT_EQ(stats.window_count(), 0u);
  EXPECT_EQ(stats.WindowStats(&mean, nullptr), DelayStats::kNoSamples);
  ASSERT_EQ(stats.TotalStats(&mean, nullptr), 0);
  EXPECT_EQ(mean, 200);
  EXPECT_EQ(stats.total_count(), 3u);
}

TEST(DelayStatsTest, SampleBeforeTheCurrentSlotIsIgnored) {
  DelayStats stats;
  stats.Configure(1000, 60, 1);
  stats.Advance(1000);
  stats.Advance(2000);
  // Slot 1 is still in the ring and covers this time, but samples go to the current slot only,
  // which starts at 2000.
  stats.AddSample(1999, 100);
  EXPECT_EQ(stats.total_count(), 0u);
  // The end of the current slot still belongs to it.
  stats.AddSample(3000, 100);
  EXPECT_EQ(stats.current(), 2);
  EXPECT_EQ(stats.slot(2).count, 1u);
}

// Moves `stats` on slot by slot as AddSample must, for comparison.
void StepUntil(DelayStats* stats, uint64_t t) {
  // The strict comparison matches AddSample, which keeps a time equal to the slot's end in that
  // slot. The AddSample that follows therefore has no steps left to make.
  while (t > stats->slot(stats->current()).start_time + stats->slot_ms()) {
    stats->Advance(t);
  }
}

void ExpectSame(const DelayStats& a, const DelayStats& b) {
  EXPECT_EQ(a.current(), b.current());
  EXPECT_EQ(a.oldest(), b.oldest());
  EXPECT_EQ(a.window_count(), b.window_count());
  EXPECT_EQ(a.window_sum(), b.window_sum());
  EXPECT_EQ(a.window_sumsq(), b.window_sumsq());
  EXPECT_EQ(a.total_count(), b.total_count());
  EXPECT_EQ(a.total_sum(), b.total_sum());
  // Only the current slot's start is compared: a jump clears the other slots' starts to 0, while
  // single steps leave their real times there.
  EXPECT_EQ(a.slot(a.current()).start_time, b.slot(b.current()).start_time);
  for (uint16_t i = 0; i < DelayStats::kSlotCount; ++i) {
    EXPECT_EQ(a.slot(i).count, b.slot(i).count) << i;
    EXPECT_EQ(a.slot(i).sum, b.slot(i).sum) << i;
  }
}

TEST(DelayStatsTest, LongGapsAreCrossedAsSingleStepsWouldCrossThem) {
  // 299, 300 and 301 lie around the gap at which AddSample stops stepping and clears the whole
  // ring.
  for (const uint64_t gap_slots :
       {1ull, 2ull, 59ull, 299ull, 300ull, 301ull, 1000ull, 100000ull}) {
    DelayStats jumped;
    DelayStats stepped;
    jumped.Configure(1000, 60, 1);
    stepped.Configure(1000, 60, 1);
    // Seventy slots against a window of 60, so slots are already leaving the window before the
    // gap.
    for (uint64_t t = 0; t < 70000; t += 700) {
      jumped.AddSample(t, static_cast<uint16_t>(t % 1900));
      stepped.AddSample(t, static_cast<uint16_t>(t % 1900));
    }
    // One ms past a slot's end, so AddSample computes exactly `gap_slots` steps.
    const uint64_t later =
        jumped.slot(jumped.current()).start_time + gap_slots * 1000 + 1;
    StepUntil(&stepped, later);
    stepped.AddSample(later, 77);
    jumped.AddSample(later, 77);
    SCOPED_TRACE(gap_slots);
    ExpectSame(jumped, stepped);
    // And they keep going alike.
    for (uint64_t t = later; t < later + 90000; t += 333) {
      jumped.Advance(t);
      stepped.Advance(t);
      jumped.AddSample(t, 42);
      stepped.AddSample(t, 42);
    }
    ExpectSame(jumped, stepped);
  }
}

TEST(DelayStatsTest, WideSumsStayExactWhenSlotsLeave) {
  DelayStats stats;
  stats.Configure(1000, 2, 1);
  // One slot's sum passes 16 bits; the window's sum of squares passes 32.
  for (int i = 0; i < 1200; ++i) stats.AddSample(0, 1999);
  // The first of these opens slot 1, and the window of 2 then holds both slots.
  for (int i = 0; i < 1200; ++i) stats.AddSample(1500, 1999);
  EXPECT_EQ(stats.slot(0).sum, 1200u * 1999u);
  EXPECT_EQ(stats.window_sumsq(), 2400ull * 1999ull * 1999ull);
  EXPECT_GT(stats.window_sumsq(), uint64_t{UINT32_MAX});
  uint16_t mean = 0;
  uint16_t amp = 9;
  ASSERT_EQ(stats.WindowStats(&mean, &amp), 0);
  EXPECT_EQ(mean, 1999);
  EXPECT_EQ(amp, 0);
  stats.Advance(2000);  // slot 0 leaves
  EXPECT_EQ(stats.window_count(), 1200u);
  EXPECT_EQ(stats.window_sum(), 1200u * 1999u);
  EXPECT_EQ(stats.window_sumsq(), 1200ull * 1999ull * 1999ull);
  stats.Advance(3000);  // slot 1 leaves: nothing drifts
  EXPECT_EQ(stats.window_count(), 0u);
  EXPECT_EQ(stats.window_sum(), 0u);
  EXPECT_EQ(stats.window_sumsq(), 0u);
  EXPECT_EQ(stats.total_sumsq(), 2400ull * 1999ull * 1999ull);
}

TEST(DelayStatsTest, LargestDelaysStayExactInAFullSlot) {
  DelayStats stats;
  stats.Configure(1000, 1, 1);
  // The five samples beyond the cap must change nothing. At the cap the sum is 4294836225, just
  // below the 32-bit limit of 4294967295.
  for (uint32_t i = 0; i < DelayStats::kMaxSlotSamples + 5; ++i) {
    stats.AddSample(0, 65535);
  }
  EXPECT_EQ(stats.slot(0).count, DelayStats::kMaxSlotSamples);
  EXPECT_EQ(stats.slot(0).sum, 65535u * 65535u);
  uint16_t mean = 0;
  uint16_t amp = 9;
  ASSERT_EQ(stats.WindowStats(&mean, &amp), 0);
  EXPECT_EQ(mean, 65535);
  EXPECT_EQ(amp, 0);
}

TEST(DelayStatsTest, FullRingOfThreeHundredSlots) {
  DelayStats stats;
  stats.Configure(10, 300, 1);
  // One sample at each slot's start, then a step: 700 slots wrap the ring twice and end at index
  // 100.
  for (uint64_t t = 0; t < 10 * 700; t += 10) {
    stats.AddSample(t, 10);
    stats.Advance(t + 10);
  }
  // The ring is full and the window holds its 300 slots.
  EXPECT_EQ((stats.current() + 1) % DelayStats::kSlotCount, stats.oldest());
  // The slot just opened is still empty, so 299 of the 300 slots hold a sample.
  EXPECT_LE(stats.window_count(), 300u);
  EXPECT_GE(stats.window_count(), 299u);
  EXPECT_EQ(stats.total_count(), 700u);
}

TEST(DelayStatsTest, ConfigureStartsAfresh) {
  DelayStats stats;
  stats.Configure(1000, 60, 1);
  // Leaves the ring at slot 4, starting at 4000. Without a fresh start the sample at time 0 below
  // would be ignored as too early.
  stats.AddSample(5000, 100);
  stats.Configure(1000, 60, 1);
  EXPECT_EQ(stats.total_count(), 0u);
  EXPECT_EQ(stats.current(), 0);
  stats.AddSample(0, 5);
  EXPECT_EQ(stats.window_count(), 1u);
}

}  // namespace
}  // namespace velk::service
