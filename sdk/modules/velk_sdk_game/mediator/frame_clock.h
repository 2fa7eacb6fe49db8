// The 64-bit millisecond clock of VelkFireEvents: the 32-bit system tick plus
// the wraps counted so far. Game thread only.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_

#include <cstdint>

#include "platform/tick.h"
#include "sdk/common/log_stamp_clock.h"

namespace velk {

class FrameClock {
 public:
  // A tick this small and below the previous frame's is a wrap; a tick this
  // small but above it is a machine booted moments ago.
  static constexpr uint32_t kWrapWindowMs = 15000;

  // The frame's time for system tick `tick`; `*wrapped` (when given) tells
  // whether this frame counted a wrap.
  uint64_t Advance(uint32_t tick, bool* wrapped);
  // Ends the frame: its time becomes the previous frame's.
  void EndFrame() { last_ms_ = ms_; }

  uint64_t ms() const { return ms_; }
  uint32_t cycles() const { return tick_count_cycle_; }

 private:
  uint64_t ms_ = 0;
  uint64_t last_ms_ = 0;
  uint32_t tick_count_cycle_ = 0;
};

// The 32-bit system tick as VelkFireEvents reads it on every call, also on
// each call of a frame that drains its events: the log's stamp counter, a
// fraction of a clock read, tells whether the millisecond read last is
// still running, and the clock is read again only once it may have ended.
// Each value is the one platform::GetTickCount gives at that moment. Game
// thread only.
class FrameTickReader {
 public:
  uint32_t Now() {
#ifdef VELK_LOG_STAMP_COUNTER
    // The counter read alone once it is known to be the stamps' source: a
    // frame's first call, after a sleep, then touches no line but this
    // object's before it decides.
    if (counter_) {
      stamp_ = __rdtsc();
      return Tick(stamp_, &platform::GetMonotonicNs);
    }
#endif
    stamp_ = 0;
    return Tick(g3log::LogStampNow(), &platform::GetMonotonicNs);
  }
  // The log stamp the last Now() read, once the stamps are known to be the
  // counter's; else 0. A log line made soon after on this thread, with no
  // line between, may take it as its own (CallbackMgr::PeekEvents).
  uint64_t stamp() const { return stamp_; }

  // The tick when the stamp counter shows `stamp`; `read_ns` (the monotonic
  // nanoseconds of platform::GetMonotonicNs, read after `stamp`) is asked
  // only when the tick read last may have moved on.
  template <class ReadNs>
  uint32_t Tick(uint64_t stamp, ReadNs&& read_ns) {
    // Unsigned: a stamp behind the last read (another processor's counter)
    // reads the clock too.
    if (stamp - read_stamp_ < hold_ticks_) return tick_;
    return Read(stamp, read_ns());
  }

 private:
  static constexpr uint64_t kNsPerMs = 1000000;
  // The counter's rate comes from two readings at least this far apart, and
  // the first of the two moves up once they are a second apart, so that
  // the rate follows the clock's own adjustments.
  static constexpr uint64_t kRateSpanNs = 50 * kNsPerMs;
  static constexpr uint64_t kRateRenewNs = 1000 * kNsPerMs;

  uint32_t Read(uint64_t stamp, uint64_t ns);

  uint32_t tick_ = 0;
  uint64_t read_stamp_ = 0;
  // Counter ticks after `read_stamp_` during which `tick_` surely holds; 0
  // until the rate is known.
  uint64_t hold_ticks_ = 0;
  uint64_t rate_stamp_ = 0;
  uint64_t rate_ns_ = 0;
  bool rate_pair_ = false;
  // Stamps are the processor's counter (decided by the log's first stamp).
  bool counter_ = false;
  uint64_t stamp_ = 0;
  double ticks_per_ns_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_FRAME_CLOCK_H_
