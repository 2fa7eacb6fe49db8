// The clocks of the direct mode's worker: the millisecond clock of every
// timer and ping, and the calendar seconds of message ids and channel
// lifetimes. Tests step both.
#ifndef VELK_P2P_DIRECT_DIRECT_CLOCK_H_
#define VELK_P2P_DIRECT_DIRECT_CLOCK_H_

#include <cstdint>
#include <ctime>
#include <functional>

#include "p2p/p2sp/relay_utils.h"

namespace velk::service {

struct DirectClock {
  RelayClock now_ms;                      // null: the relay clock (NowMs)
  std::function<int64_t()> wall_seconds;  // null: the calendar time

  uint64_t Now() const { return now_ms ? now_ms() : NowMs(); }
  int64_t Wall() const {
    return wall_seconds ? wall_seconds()
                        : static_cast<int64_t>(std::time(nullptr));
  }
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_DIRECT_CLOCK_H_
