#include "sdk/common/log_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sdk/common/log_stamp_clock.h"

namespace g3log {
namespace {

class LogTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// 2021-03-04 05:06:07 UTC and 123456789 ns.
constexpr LogTimePoint kTime{1614834367, 123456789};

TEST_F(LogTimeTest, SpecsGiveTheirText) {
  struct Case {
    const char* spec;
    const char* text;
  } kCases[] = {
      {"", "2021-03-04_05-06-07.123456"},
      {"%Y-%m-%d_%H-%M-%S.%f", "2021-03-04_05-06-07.123456"},
      {"%S.%f3", "07.123"},
      {"%S.%f9", "07.123456789"},
      {"%S.%f1", "07.1"},
      {"%f0", "1234560"},  // 0 is not a digit count: it stays as text.
      {"%%f", "%f"},       // Escaped.
      {"%%%f2", "%12"},    // An even run before it: replaced.
      {"%Y%m%d-%H%M%S-%f", "20210304-050607-123456"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatLogTime(kTime, c.spec), c.text) << c.spec;
  }
}

TEST_F(LogTimeTest, FractionIsZeroPadded) {
  EXPECT_EQ(FormatLogTime({0, 1000}, "%f"), "000001");
  EXPECT_EQ(FormatLogTime({0, 5}, "%f9"), "000000005");
}

TEST_F(LogTimeTest, NegativePartsClampToZero) {
  LogTimePoint t = MakeLogTimePoint(-5, -7);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.nanoseconds, 0);
}

TEST_F(LogTimeTest, FmtFormatterTakesTheSpec) {
  EXPECT_EQ(fmt::format("{}", kTime), "2021-03-04_05-06-07.123456");
  EXPECT_EQ(fmt::format(".{:%H%M%S-%f3}", kTime), ".050607-123");
}

TEST_F(LogTimeTest, ClockNeverGoesBackwards) {
  LogTimePoint last = LogClockNow();
  for (int i = 0; i < 10000; ++i) {
    LogTimePoint now = LogClockNow();
    ASSERT_TRUE(
        now.seconds > last.seconds ||
        (now.seconds == last.seconds && now.nanoseconds >= last.nanoseconds));
    last = now;
  }
}

int64_t Nanoseconds(const LogTimePoint& time) {
  return time.seconds * 1000000000 + time.nanoseconds;
}

// Stamps converted later give the time the clock gave when they were taken:
// within a millisecond, and in the order they were taken. Close together, and
// far enough apart to span seconds (the converter keeps the last one).
TEST_F(LogTimeTest, StampsConvertToTheClocksTime) {
  struct Spacing {
    int stamps;
    std::chrono::microseconds gap;
  };
  for (const Spacing spacing : {Spacing{200, std::chrono::microseconds(100)},
                                Spacing{12, std::chrono::milliseconds(110)}}) {
    LogStampClock clock;
    struct Taken {
      uint64_t stamp;
      int64_t clock_ns;
    };
    std::vector<Taken> taken;
    for (int i = 0; i < spacing.stamps; ++i) {
      const int64_t before = Nanoseconds(LogClockNow());
      const uint64_t stamp = LogStampNow();
      const int64_t after = Nanoseconds(LogClockNow());
      taken.push_back({stamp, before + (after - before) / 2});
      std::this_thread::sleep_for(spacing.gap);
    }
    clock.Update();
    int64_t last = 0;
    for (const Taken& t : taken) {
      const int64_t converted = Nanoseconds(clock.ToTime(t.stamp));
      EXPECT_NEAR(static_cast<double>(converted),
                  static_cast<double>(t.clock_ns), 1e6)
          << spacing.stamps << " stamps";
      EXPECT_GE(converted, last);
      last = converted;
    }
  }
}

// A pair is dated by clock reads close around its stamp: a try whose reads
// lie far apart (the thread was away between them) is read again, and where
// every try is wide the closest is kept.
TEST_F(LogTimeTest, PairsAreReadWithTheirClockReadsCloseTogether) {
  using log_stamp_internal::kPairSpanNs;
  using log_stamp_internal::kPairTries;
  struct Case {
    const char* name;
    std::vector<int64_t> spans;  // of each try's two clock reads
    int tries;                   // taken
    int kept;                    // the try whose stamp and time are kept
  } kCases[] = {
      {"close at once", {120}, 1, 0},
      {"away during the first", {5000000, 150}, 2, 1},
      {"at the bound", {kPairSpanNs + 1, kPairSpanNs}, 2, 1},
      {"never close", std::vector<int64_t>(kPairTries, 9000), kPairTries, 0},
      {"closest of wide ones",
       [] {
         std::vector<int64_t> spans(kPairTries, 9000);
         spans[5] = 4000;
         return spans;
       }(),
       kPairTries, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int64_t now = 1000000;
    int reads = 0;
    int tries = 0;
    uint64_t stamp = 0;
    int64_t ns = 0;
    auto read_ns = [&] {
      // Each try's second read comes its span after the first.
      if (reads++ % 2 == 1) {
        now += c.spans[static_cast<size_t>(tries - 1)];
      }
      return now;
    };
    auto read_stamp = [&] {
      ++tries;
      return static_cast<uint64_t>(tries);
    };
    log_stamp_internal::ReadPair(read_stamp, read_ns, &stamp, &ns);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(stamp, static_cast<uint64_t>(c.kept + 1));
    int64_t kept_start = 1000000;
    for (int i = 0; i < c.kept; ++i) kept_start += c.spans[i];
    EXPECT_EQ(ns, kept_start + c.spans[static_cast<size_t>(c.kept)] / 2);
  }
}

}  // namespace
}  // namespace g3log
