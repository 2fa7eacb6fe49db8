// What the user-space helper needs of the rest of the library: the shared
// service outside (tick, task pool, typed call, QoS, event queue, offline
// state), the SDK type and the log. The library passes the real ones; tests
// pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// Log levels of the helper's lines.
inline constexpr int kUserSpaceLogTrace = 1;
inline constexpr int kUserSpaceLogInfo = 2;
inline constexpr int kUserSpaceLogError = 5;

// Copies share nothing but what the functions capture. Each function may be
// called from any thread. The base's `post` holds no owner.
struct UserSpaceOutside : service::ServiceOutside {
  // 1 inside a game, 2 inside the platform client.
  std::function<int32_t()> sdk_type;
  // One finished line; `log_enabled` tells whether a level is written at
  // all, so that nothing is built for a line that goes nowhere.
  std::function<void(int, const std::string&)> log;
  std::function<bool(int)> log_enabled;

  // The library's own.
  static UserSpaceOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_OUTSIDE_H_
