// What the user-space helper needs of the rest of the library: the tick,
// the task pool, QoS, the event queue, the platform's offline state, the
// SDK type and the log. The library passes the real ones; tests pass their
// own.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"

namespace velk {

// Log levels of the helper's lines.
inline constexpr int kUserSpaceLogTrace = 1;
inline constexpr int kUserSpaceLogInfo = 2;
inline constexpr int kUserSpaceLogError = 5;

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct UserSpaceOutside {
  // Milliseconds of the monotonic tick; it wraps.
  std::function<uint32_t()> tick_ms;
  // Runs the task on a pool worker, on a queue of its own.
  std::function<void(std::function<void()>)> post;
  std::function<void(const qos::QosRecord&)> report_qos;
  // Takes ownership of the event.
  std::function<void(int32_t, EventBase*)> fire_event;
  std::function<bool()> offline;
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
