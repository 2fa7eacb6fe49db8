// One time limit for the whole of a shut-down. Each stop of VelkFinalize has
// its own limit (the End heartbeat, the task pool, the QoS reporter, the
// online-time query); against a backend that never answers they used to add
// up. Counted from one start, the waits end together: the shut-down takes no
// longer than its longest single limit.
#ifndef VELK_SDK_COMMON_SHUTDOWN_DEADLINE_H_
#define VELK_SDK_COMMON_SHUTDOWN_DEADLINE_H_

#include <cstdint>

namespace velk {

// Process-wide; Start and End on the thread that runs VelkFinalize, Limit
// from any thread.
class ShutdownDeadline {
 public:
  // The shut-down starts now and ends at the latest `bound_ms` from now.
  static void Start(uint32_t bound_ms);
  static void End();
  // How long a wait of the shut-down may last: `limit_ms`, cut to the time
  // left (0 once the bound has passed). `limit_ms` unchanged outside a
  // shut-down.
  static uint32_t Limit(uint32_t limit_ms);
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_SHUTDOWN_DEADLINE_H_
