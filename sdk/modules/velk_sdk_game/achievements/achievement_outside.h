// What the achievement code needs of the rest of the library: the clocks,
// the task pool, the backend, QoS, the event queue and the platform's offline
// state. The library passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"

namespace velk {

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct AchievementOutside {
  // Seconds since 1970, low 32 bits.
  std::function<uint32_t()> now_seconds;
  // Milliseconds of the monotonic tick, for elapsed times.
  std::function<uint32_t()> tick_ms;
  // Runs the task on a pool worker.
  std::function<void(std::function<void()>)> post;
  // The typed backend call: (method, request, response, http status,
  // channel error code).
  std::function<bool(const std::string&, const google::protobuf::MessageLite&,
                     google::protobuf::MessageLite*, int*, int*)>
      invoke;
  std::function<void(const qos::QosRecord&)> report_qos;
  // Takes ownership of the event.
  std::function<void(int32_t, EventBase*)> fire_event;
  std::function<bool()> offline;
  // Hands an unlock notice's JSON text to the platform's floating window:
  // 0 sent, else why not. Unset: no notice can be shown.
  std::function<VelkResult(const std::string&)> show_unlock_notice;

  // The library's own.
  static AchievementOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_OUTSIDE_H_
