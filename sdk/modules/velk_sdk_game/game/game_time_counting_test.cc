/*
 * Drives GameTimeCounting with hand-picked tick values in place of a clock, so each expected time
 * can be worked out from the numbers in the test. The cases go from the start and end states,
 * through the remainder kept by Take, to what GiveBack and Settle do after a report.
 */
#include "sdk/modules/velk_sdk_game/game/game_time_counting.h"

#include <gtest/gtest.h>

#include "sdk/public/velk_game.h"

namespace velk {
namespace {

// Works on the copy that Records returns. An unknown key gives a default record with an empty key
// and zero times.
GameTimeCountingRecord RecordOf(const GameTimeCounting& counting,
                                const std::string& key) {
  for (const GameTimeCountingRecord& r : counting.Records()) {
    if (r.counting_key == key) return r;
  }
  return {};
}

TEST(GameTimeCountingTest, StartEndAndRestartFollowTheStates) {
  GameTimeCounting counting;
  EXPECT_EQ(counting.Start("k", 1000), kSuccess);
  // The refused start must leave start_time at 1000, or 500 ms of the run would vanish.
  EXPECT_EQ(counting.Start("k", 1500), kResultCountingKeyRunning);
  EXPECT_EQ(RecordOf(counting, "k").start_time, 1000u);
  EXPECT_EQ(counting.End("never", 1600), kResultCountingKeyUnknown);
  EXPECT_EQ(counting.End("k", 4000), kSuccess);
  EXPECT_EQ(counting.End("k", 5000), kSuccess);  // the later end wins
  EXPECT_EQ(RecordOf(counting, "k").end_time, 5000u);
  EXPECT_EQ(counting.Start("k", 9000), kSuccess);
  GameTimeCountingRecord again = RecordOf(counting, "k");
  // The first run went from 1000 to 5000, so 4000 ms are banked; the pause until 9000 is not
  // counted.
  EXPECT_EQ(again.last_left_time, 4000u);
  EXPECT_EQ(again.start_time, 9000u);
  EXPECT_EQ(again.end_time, 0u);
}

TEST(GameTimeCountingTest, TakeKeepsTheMillisecondsBelowASecond) {
  GameTimeCounting counting;
  counting.Start("run", 0);
  std::vector<GameTimeCountingSlice> first = counting.Take(2999);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].taken_ms, 2000u);
  // The 999 ms stay and join the next beat's time.
  std::vector<GameTimeCountingSlice> second = counting.Take(3000);
  EXPECT_EQ(second[0].taken_ms, 1000u);
  EXPECT_EQ(RecordOf(counting, "run").last_left_time, 0u);
}

TEST(GameTimeCountingTest, FailedReportGivesTheTimeBack) {
  GameTimeCounting counting;
  counting.Start("a", 0);
  counting.Start("b", 0);
  counting.End("b", 7000);
  // The running "a" is measured up to 5000, while the ended "b" is measured up to its own end at
  // 7000.
  std::vector<GameTimeCountingSlice> slices = counting.Take(5000);
  counting.GiveBack(slices);
  // Taken at the same tick, so no new time for "a" can hide a missing give-back.
  std::vector<GameTimeCountingSlice> again = counting.Take(5000);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].taken_ms, 5000u);
  EXPECT_EQ(again[1].taken_ms, 7000u);
}

TEST(GameTimeCountingTest, SettledEndedCounterIsRemovedRunningOneStays) {
  GameTimeCounting counting;
  counting.Start("ended", 0);
  counting.End("ended", 3000);
  counting.Start("running", 0);
  // Both counters give a slice, but only the one for "ended" carries a nonzero end_time, which is
  // what lets Settle remove it.
  std::vector<GameTimeCountingSlice> slices = counting.Take(4000);
  counting.Settle(slices);
  std::vector<GameTimeCountingRecord> left = counting.Records();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].counting_key, "running");
}

// The game restarts a counter while a beat is waiting for the backend: the
// time it gathers after the restart must survive both outcomes.
TEST(GameTimeCountingTest, CounterRestartedDuringABeatKeepsItsTime) {
  struct Case {
    const char* name;
    bool accepted;
    uint64_t next_beat_ms;
  } cases[] = {
      {"accepted", true, 2000},  // only what followed the take
      {"refused", false, 5000},  // the 3 s given back plus the 2 s after
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameTimeCounting counting;
    counting.Start("k", 0);
    counting.End("k", 3000);
    std::vector<GameTimeCountingSlice> slices = counting.Take(3000);
    // The Take above moved start_time to 3000, the counter's end, so this restart banks 0 and the
    // taken 3000 ms are not counted again.
    counting.Start("k", 10000);  // during the beat
    counting.End("k", 12000);
    if (c.accepted) {
      // The slice still says 3000 while the record now ends at 12000, so Settle leaves the counter
      // alone.
      counting.Settle(slices);
    } else {
      counting.GiveBack(slices);
    }
    std::vector<GameTimeCountingSlice> next = counting.Take(20000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].taken_ms, c.next_beat_ms);
  }
}

}  // namespace
}  // namespace velk
