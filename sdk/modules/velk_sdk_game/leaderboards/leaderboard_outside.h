// What the leaderboard code needs of the rest of the library: the tick, the
// task pool, QoS, the event queue and the platform's offline state. The
// library passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_

#include <cstdint>
#include <functional>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"

namespace velk {

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct LeaderboardOutside {
  // Milliseconds of the monotonic tick, for elapsed times.
  std::function<uint32_t()> tick_ms;
  // Runs the task on a pool worker.
  std::function<void(std::function<void()>)> post;
  std::function<void(const qos::QosRecord&)> report_qos;
  // Takes ownership of the event.
  std::function<void(int32_t, EventBase*)> fire_event;
  std::function<bool()> offline;

  // The library's own.
  static LeaderboardOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_
