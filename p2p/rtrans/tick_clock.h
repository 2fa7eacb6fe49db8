// The 32-bit millisecond clock of the reliable transport, with comparisons
// that stay right when the tick wraps after 49.7 days. Tests give a manager a
// stepped source instead of the system tick.
#ifndef VELK_P2P_RTRANS_TICK_CLOCK_H_
#define VELK_P2P_RTRANS_TICK_CLOCK_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/tick.h"

namespace rtrans_core {

// True when `a` lies after `b` on the wrapping tick line (less than 2^31 ms
// apart, as every interval of the transport is).
inline bool TickAfter(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) > 0;
}
// True when `a` is `b` or later.
inline bool TickAtOrAfter(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) >= 0;
}

// Reads the tick; without a source it is the system's (platform/tick.h).
class TickClock {
 public:
  TickClock() = default;
  explicit TickClock(std::function<uint32_t()> source)
      : source_(std::move(source)) {}

  uint32_t Now() const {
    return source_ ? source_() : velk::platform::GetTickCount();
  }

 private:
  std::function<uint32_t()> source_;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_TICK_CLOCK_H_
