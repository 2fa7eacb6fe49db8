// What the achievement code needs of the rest of the library: the shared
// service outside (tick, task pool, backend, QoS, event queue, offline state),
// the wall clock and the unlock notice. The library passes the real ones; tests
// pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct AchievementOutside : service::ServiceOutside {
  // Seconds since 1970, low 32 bits.
  std::function<uint32_t()> now_seconds;
  // Hands an unlock notice's JSON text to the platform's floating window:
  // 0 sent, else why not. Unset: no notice can be shown.
  std::function<VelkResult(const std::string&)> show_unlock_notice;

  // The library's own.
  static AchievementOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_
