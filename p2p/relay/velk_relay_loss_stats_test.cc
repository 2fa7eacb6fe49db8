#include "p2p/relay/velk_relay_loss_stats.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velk::service {
namespace {

// Ticks from `from` to `to` (inclusive) in steps of `step`; the cycles that
// closed.
int TickRange(LossStats* stats, uint64_t from, uint64_t to,
              uint64_t step = 10) {
  int closed = 0;
  for (uint64_t t = from; t <= to; t += step) closed += stats->Tick(t) ? 1 : 0;
  return closed;
}

TEST(LossStatsTest, Defaults) {
  LossStats stats;
  EXPECT_EQ(stats.loss(), kLossNotComputed);
  EXPECT_EQ(stats.DownloadLoss(), kLossNotComputed);
  EXPECT_EQ(stats.AverageLoss(), 103u);
  EXPECT_EQ(stats.cycle_ms(), 1000);
  EXPECT_EQ(stats.window_cycles(), 5);
  EXPECT_EQ(stats.close_delay_ms(), 200);
  EXPECT_EQ(stats.min_expected(), 20u);
  EXPECT_EQ(stats.mode(), LossStats::Mode::kReceive);
  EXPECT_FALSE(stats.started());
}

TEST(LossStatsTest, OneTwoFourIsALossOfThirtyThree) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 20);
  stats.CountSeq(1);  // the base
  stats.CountSeq(2);
  stats.CountSeq(4);
  EXPECT_EQ(TickRange(&stats, 0, 1190), 0);
  EXPECT_TRUE(stats.closing());
  EXPECT_TRUE(stats.Tick(1200));
  EXPECT_EQ(stats.loss(), 33);
  EXPECT_EQ(stats.should_recv_pkgs(), 3u);
  EXPECT_EQ(stats.real_recv_pkgs(), 2u);
  EXPECT_EQ(stats.cur_cycle_start_seq(), 1u);
  EXPECT_EQ(stats.cur_cycle_end_seq(), 4u);
  // Too few expected numbers to trust the percentage.
  EXPECT_EQ(stats.DownloadLoss(), kLossTooFewExpected);
  EXPECT_EQ(stats.valid_loss_sum(), 33u);
  EXPECT_EQ(stats.valid_loss_count(), 1u);
  EXPECT_EQ(stats.AverageLoss(), 33u);

  LossStats trusting;
  trusting.Configure(1000, 60, 200, 3);
  trusting.CountSeq(1);
  trusting.CountSeq(2);
  trusting.CountSeq(4);
  TickRange(&trusting, 0, 1200);
  EXPECT_EQ(trusting.DownloadLoss(), 33);
}

TEST(LossStatsTest, ADuplicateCountsButNotOneOfTheNewest) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 1);
  stats.CountSeq(10);
  stats.CountSeq(11);
  stats.CountSeq(12);
  stats.CountSeq(14);
  stats.CountSeq(12);  // inside the cycle: counts again
  stats.CountSeq(14);  // the newest: not counted
  stats.CountSeq(10);  // the base: not counted
  EXPECT_EQ(stats.cycle(stats.cur()).received, 4u);
  TickRange(&stats, 0, 1200);
  EXPECT_EQ(stats.should_recv_pkgs(), 4u);
  EXPECT_EQ(stats.real_recv_pkgs(), 4u);
  EXPECT_EQ(stats.loss(), 0);
}

TEST(LossStatsTest, NoNumbersMeansNothingExpected) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 20);
  EXPECT_EQ(TickRange(&stats, 0, 1200), 1);
  EXPECT_EQ(stats.loss(), kLossNoneExpected);
  EXPECT_EQ(stats.DownloadLoss(), kLossNoneExpected);
  EXPECT_EQ(stats.valid_loss_count(), 0u);
  EXPECT_EQ(stats.AverageLoss(), 102u);
  // The first number after closed cycles starts in the open cycle and the
  // window counts from there.
  stats.CountSeq(100);
  EXPECT_EQ(stats.closed_count(), 0u);
  for (uint32_t s = 101; s <= 130; ++s) stats.CountSeq(s);
  EXPECT_EQ(TickRange(&stats, 1210, 2200), 1);
  EXPECT_EQ(stats.loss(), 0);
  EXPECT_EQ(stats.should_recv_pkgs(), 30u);
  EXPECT_EQ(stats.DownloadLoss(), 0);
}

TEST(LossStatsTest, LateNumbersDuringTheCloseDelay) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 1);
  stats.CountSeq(0);
  for (uint32_t s = 1; s <= 10; ++s) {
    if (s != 5) stats.CountSeq(s);
  }
  EXPECT_FALSE(stats.Tick(1000));  // cycle 1 opens, cycle 0 not yet judged
  ASSERT_TRUE(stats.closing());
  stats.CountSeq(5);   // late, inside cycle 0
  stats.CountSeq(11);  // above cycle 0: the new cycle's
  stats.CountSeq(12);
  EXPECT_EQ(stats.cycle(stats.next()).received, 2u);
  EXPECT_EQ(stats.cycle(stats.next()).max_seq, 12u);
  EXPECT_TRUE(stats.Tick(1200));
  EXPECT_EQ(stats.loss(), 0);
  EXPECT_EQ(stats.should_recv_pkgs(), 10u);
  EXPECT_EQ(stats.real_recv_pkgs(), 10u);
  // After the close a late number of the judged cycle still counts there,
  // for the windows that follow.
  stats.CountSeq(3);
  EXPECT_EQ(stats.cycle(stats.prev()).received, 11u);
  stats.CountSeq(12);  // the newest of the current cycle: not counted
  EXPECT_EQ(stats.cycle(stats.cur()).received, 2u);
}

TEST(LossStatsTest, WindowGrowsToItsLengthThenSlides) {
  LossStats stats;
  stats.Configure(1000, 3, 200, 1);
  stats.CountSeq(0);
  uint32_t seq = 0;
  uint64_t now = 0;
  // Cycle k carries 10 numbers of which k are lost.
  for (uint32_t k = 0; k < 6; ++k) {
    for (uint32_t i = 1; i <= 10; ++i) {
      ++seq;
      if (i > k) stats.CountSeq(seq);
    }
    // The newest number of every cycle arrives (i = 10 > k): exact bounds.
    int closed = 0;
    for (; closed == 0; now += 10) closed = stats.Tick(now + 10) ? 1 : 0;
    const uint32_t n = k + 1 < 3 ? k + 1 : 3;
    EXPECT_EQ(stats.should_recv_pkgs(), 10 * n) << k;
    uint32_t lost = 0;
    for (uint32_t j = k + 1 - n; j <= k; ++j) lost += j;
    EXPECT_EQ(stats.real_recv_pkgs(), 10 * n - lost) << k;
    EXPECT_EQ(stats.loss(), lost * 100 / (10 * n)) << k;
  }
}

TEST(LossStatsTest, TheWindowIsNeverLongerThanTheRing) {
  LossStats stats;
  stats.Configure(100, 300, 20, 1);  // qos_cycle_num 300
  EXPECT_EQ(stats.window_cycles(), LossStats::kMaxWindowCycles);
  stats.CountSeq(0);
  uint32_t seq = 0;
  uint64_t now = 0;
  // 400 cycles of 5 numbers, one of them lost in every fifth cycle.
  for (uint32_t k = 0; k < 400; ++k) {
    for (uint32_t i = 1; i <= 5; ++i) {
      ++seq;
      if (!(i == 3 && k % 5 == 0)) stats.CountSeq(seq);
    }
    int closed = 0;
    for (; closed == 0; now += 10) closed = stats.Tick(now + 10) ? 1 : 0;
    const uint32_t n = k + 1 < 119 ? k + 1 : 119;
    ASSERT_EQ(stats.should_recv_pkgs(), 5 * n) << k;
    uint32_t lost = 0;
    for (uint32_t j = k + 1 - n; j <= k; ++j) lost += j % 5 == 0 ? 1 : 0;
    ASSERT_EQ(stats.real_recv_pkgs(), 5 * n - lost) << k;
  }
  EXPECT_EQ(stats.closed_count(), 400u);
}

TEST(LossStatsTest, ZeroWindowCountsAsOneCycle) {
  LossStats stats;
  stats.Configure(1000, 0, 200, 1);
  EXPECT_EQ(stats.window_cycles(), 1);
  stats.CountSeq(0);
  stats.CountSeq(2);
  TickRange(&stats, 0, 1200);
  EXPECT_EQ(stats.loss(), 50);
}

TEST(LossStatsTest, ReversedBoundsAreCode201) {
  LossStats stats;
  stats.Configure(1000, 5, 200, 1);
  stats.CountSeq(50);
  TickRange(&stats, 0, 1200);
  // A window that reaches back into never-used cycles of the ring.
  uint32_t expected = 7;
  uint32_t counted = 7;
  const uint16_t before = static_cast<uint16_t>(LossStats::kCycleCount - 1);
  EXPECT_EQ(stats.LossOfWindow(before, 2, &expected, &counted),
            kLossNoneExpected);
  // cycle 1 (begin 50) up to cycle 119 (max 0).
  EXPECT_EQ(stats.LossOfWindow(before, LossStats::kMaxWindowCycles, &expected,
                               &counted),
            kLossReversedBounds);
  EXPECT_EQ(expected, 0u);
  EXPECT_EQ(counted, 0u);
  // Asking for more cycles than the ring keeps is cut to the most.
  EXPECT_EQ(stats.LossOfWindow(before, 500, nullptr, nullptr),
            kLossReversedBounds);
}

TEST(LossStatsTest, SenderModeCountsAnswersToNumbersSent) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 1, LossStats::Mode::kSender);
  stats.CountSeq(1);  // no number sent yet: ignored
  EXPECT_FALSE(stats.started());
  stats.RecordSentSeq(1);  // the base, like a first received number
  EXPECT_TRUE(stats.started());
  for (uint32_t s = 2; s <= 5; ++s) stats.RecordSentSeq(s);
  stats.CountSeq(1);  // the base: not counted
  stats.CountSeq(2);
  stats.CountSeq(3);
  stats.CountSeq(5);  // the newest counts in sender mode
  stats.CountSeq(9);  // never sent
  EXPECT_EQ(stats.cycle(stats.cur()).received, 3u);
  EXPECT_FALSE(stats.Tick(1000));
  stats.RecordSentSeq(6);  // sent in the new cycle
  stats.CountSeq(6);
  stats.CountSeq(4);  // late answer of the closing cycle
  EXPECT_EQ(stats.cycle(stats.next()).received, 1u);
  EXPECT_TRUE(stats.Tick(1200));
  EXPECT_EQ(stats.should_recv_pkgs(), 4u);
  EXPECT_EQ(stats.real_recv_pkgs(), 4u);
  EXPECT_EQ(stats.loss(), 0);
  stats.CountSeq(4);  // a repeat of the previous cycle's answer
  EXPECT_EQ(stats.cycle(stats.prev()).received, 5u);
  // Receive-mode calls do not apply the other way round.
  LossStats receiver;
  receiver.RecordSentSeq(3);
  EXPECT_FALSE(receiver.started());
}

TEST(LossStatsTest, SenderModeHeartbeatsWithOneAnswerMissing) {
  LossStats stats;
  stats.Configure(1000, 60, 200, 1, LossStats::Mode::kSender);
  uint64_t now = 0;
  uint32_t seq = 0;
  int closed = 0;
  // A heartbeat every 100 ms answered 20 ms later, answer 7 lost.
  for (; now < 1250; now += 10) {
    if (now % 100 == 0) stats.RecordSentSeq(++seq);
    if (now % 100 == 20 && seq != 7) stats.CountSeq(seq);
    closed += stats.Tick(now) ? 1 : 0;
  }
  ASSERT_EQ(closed, 1);
  // Sent 1..11 in the first cycle (base 1): 10 expected, 9 answered.
  EXPECT_EQ(stats.should_recv_pkgs(), 10u);
  EXPECT_EQ(stats.real_recv_pkgs(), 9u);
  EXPECT_EQ(stats.loss(), 10);
  EXPECT_EQ(stats.AverageLoss(), 10u);
}

// An owner that ticks only when MsUntilDue says so (the relay worker)
// starts and judges every cycle when one ticking every millisecond does.
TEST(LossStatsTest, TickedOnlyWhenDueItJudgesAsTickedEveryMs) {
  LossStats every;
  LossStats due;
  every.Configure(1000, 5, 200, 1, LossStats::Mode::kSender);
  due.Configure(1000, 5, 200, 1, LossStats::Mode::kSender);
  uint32_t seq = 0;
  int due_ticks = 0;
  for (uint64_t now = 0; now <= 10000; ++now) {
    // A heartbeat every 700 ms, answered 30 ms later, every third lost.
    if (now % 700 == 0) {
      ++seq;
      every.RecordSentSeq(seq);
      due.RecordSentSeq(seq);
    }
    if (now % 700 == 30 && seq % 3 != 0) {
      every.CountSeq(seq);
      due.CountSeq(seq);
    }
    const bool closed = every.Tick(now);
    if (due.MsUntilDue(now) == 0) {
      ++due_ticks;
      EXPECT_EQ(due.Tick(now), closed) << now;
    } else {
      EXPECT_FALSE(closed) << now;
    }
    ASSERT_EQ(due.cur(), every.cur()) << now;
    ASSERT_EQ(due.closing(), every.closing()) << now;
    ASSERT_EQ(due.cycle(due.cur()).start_time,
              every.cycle(every.cur()).start_time)
        << now;
    ASSERT_EQ(due.loss(), every.loss()) << now;
  }
  EXPECT_EQ(due.closed_count(), 9u);
  EXPECT_EQ(due.AverageLoss(), every.AverageLoss());
  EXPECT_EQ(due_ticks, 19);  // each cycle's start and judgement
}

TEST(LossStatsTest, AverageOverValidWindowsOnly) {
  LossStats stats;
  stats.Configure(1000, 1, 200, 1);
  stats.CountSeq(0);
  stats.CountSeq(2);  // 1 lost of 2: 50
  TickRange(&stats, 0, 1200);
  TickRange(&stats, 1210, 2400);  // nothing expected: 102, not averaged
  EXPECT_EQ(stats.loss(), kLossNoneExpected);
  stats.CountSeq(3);
  stats.CountSeq(4);  // 0 lost of 2
  TickRange(&stats, 2410, 3600);
  EXPECT_EQ(stats.loss(), 0);
  EXPECT_EQ(stats.valid_loss_count(), 2u);
  EXPECT_EQ(stats.AverageLoss(), 25u);
}

}  // namespace
}  // namespace velk::service
