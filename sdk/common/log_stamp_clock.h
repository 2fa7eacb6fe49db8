// Cheap time stamps for log lines formatted later: a raw counter read on the
// logging thread, turned into the log clock's time by the formatting one.
#ifndef VELK_SDK_COMMON_LOG_STAMP_CLOCK_H_
#define VELK_SDK_COMMON_LOG_STAMP_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "sdk/common/log_time.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define VELK_LOG_STAMP_COUNTER 1
#endif

namespace g3log {

namespace log_stamp_internal {
// What stamps are, decided by the first one for the life of the process: 0
// not yet, 1 counter reads, 2 steady nanoseconds. Set before any static is
// made, so a line logged while they are made finds it too.
inline constexpr int kCounterStamps = 1;
inline constexpr int kSteadyStamps = 2;
extern std::atomic<int> g_source;
// The stamp when the source is not the counter, deciding it first.
uint64_t StampByDecidedSource();

// A pair of readings whose clock reads, taken just before and just after
// the stamp, lie at most this far apart: its time is then the stamp's to
// half of it. A thread preempted between two reads would otherwise date
// every line converted against the pair by the time it was away.
inline constexpr int64_t kPairSpanNs = 1000;
// Reads tried for such a pair before the closest one is taken.
inline constexpr int kPairTries = 16;

// Reads a stamp with `read_stamp` between two reads of `read_ns` (steady
// nanoseconds) into `*stamp` and `*ns`, the middle of the two: the first
// try whose reads lie within kPairSpanNs, else the closest of kPairTries.
template <class ReadStamp, class ReadNs>
void ReadPair(ReadStamp&& read_stamp, ReadNs&& read_ns, uint64_t* stamp,
              int64_t* ns) {
  int64_t closest = INT64_MAX;
  for (int i = 0; i < kPairTries && closest > kPairSpanNs; ++i) {
    const int64_t before = read_ns();
    const uint64_t taken = read_stamp();
    const int64_t span = read_ns() - before;
    if (span < closest) {
      closest = span;
      *stamp = taken;
      *ns = before + span / 2;
    }
  }
}
}  // namespace log_stamp_internal

// LogStampNow's common case, for a caller whose path must make no call:
// true with `*stamp` read where the stamps are the counter's, else false
// with nothing read.
inline bool LogStampWithoutCall(uint64_t* stamp);

// LogStampWithoutCall for a caller that may hold a counter reading taken
// earlier on its thread: `given` in place of a read, where it is not 0.
inline bool LogStampGivenOrWithoutCall(uint64_t given, uint64_t* stamp) {
#ifdef VELK_LOG_STAMP_COUNTER
  if (log_stamp_internal::g_source.load(std::memory_order_relaxed) ==
      log_stamp_internal::kCounterStamps) {
    *stamp = given != 0 ? given : __rdtsc();
    return true;
  }
#endif
  (void)given;
  (void)stamp;
  return false;
}

inline bool LogStampWithoutCall(uint64_t* stamp) {
  return LogStampGivenOrWithoutCall(0, stamp);
}

// A raw stamp, a fraction of a clock read: the processor's time-stamp
// counter where it runs at a constant rate, else the steady clock in
// nanoseconds. LogStampClock turns it into the time that LogClockNow would
// have given. Inline: each deferred line takes one on its caller's thread.
inline uint64_t LogStampNow() {
  uint64_t stamp = 0;
  return LogStampWithoutCall(&stamp)
             ? stamp
             : log_stamp_internal::StampByDecidedSource();
}

// Converts stamps on the thread that formats them. Not thread-safe: its
// owner serializes the calls (the logger's ring-order lock).
class LogStampClock {
 public:
  LogStampClock();

  // Takes a fresh pair of readings, once before each batch of stamps.
  void Update();
  // The time of `stamp`, never before the time of the stamp converted last.
  // Inline, and without a division while the second stays the same: the
  // formatting thread converts every deferred line's stamp.
  LogTimePoint ToTime(uint64_t stamp) {
    int64_t ns = static_cast<int64_t>(stamp);
    if (counter_) {
      // Signed: a stamp taken just after the latest pair lies ahead of it.
      const int64_t ticks = static_cast<int64_t>(stamp - latest_stamp_);
      ns = latest_ns_ +
           static_cast<int64_t>(static_cast<double>(ticks) * ns_per_tick_);
    }
    if (ns < last_given_ns_) ns = last_given_ns_;
    last_given_ns_ = ns;
    const uint64_t into_second =
        static_cast<uint64_t>(ns) - static_cast<uint64_t>(second_start_ns_);
    if (into_second < 1000000000u) {
      return {second_, static_cast<int32_t>(into_second)};
    }
    return InNewSecond(ns);
  }
  // Stamp ticks in a millisecond, once the readings span a tenth of a second
  // (the rate is then good to far better than a millisecond in ten
  // seconds); 0 before.
  double TicksPerMs() const;

 private:
  // Counter ticks against steady nanoseconds from the first pair to the
  // latest one: the longer the run, the closer the rate.
  uint64_t first_stamp_ = 0;
  int64_t first_ns_ = 0;
  uint64_t latest_stamp_ = 0;
  int64_t latest_ns_ = 0;
  double ns_per_tick_ = 1;
  int64_t last_given_ns_ = 0;
  bool counter_ = false;  // stamps are counter ticks, not steady nanoseconds
  // The second converted last: its steady start, so that a time within it
  // needs no division (none yet: no steady time lies this far).
  int64_t second_start_ns_ = INT64_MAX;
  int64_t second_ = 0;

  // The time of steady `ns` in full; keeps its second for the next ones.
  LogTimePoint InNewSecond(int64_t ns);
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_LOG_STAMP_CLOCK_H_
