// What the leaderboard code needs of the rest of the library: the shared
// service outside (tick, task pool, backend call, QoS, event queue and the
// platform's offline state), and nothing of its own. The library passes the
// real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_

#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct LeaderboardOutside : service::ServiceOutside {
  // The library's own.
  static LeaderboardOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_OUTSIDE_H_
