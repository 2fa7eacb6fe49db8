// What the assets code needs of the rest of the library: the tick, the task
// pool, QoS, the event queue, the platform state and the signed-in user. The
// library passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"

namespace velk {

// A listing longer than this many pages is taken for a backend that never
// ends it.
inline constexpr uint32_t kDefaultMaxAssetPages = 10000;
// The longest asset text read back: far above what any inventory encodes.
inline constexpr size_t kDefaultMaxAssetTextBytes = 8u << 20;

// Each function may be called from any thread.
struct AssetsOutside {
  std::function<uint32_t()> tick_ms;
  std::function<void(std::function<void()>)> post;
  std::function<void(const qos::QosRecord&)> report_qos;
  // Takes ownership of the event.
  std::function<void(int32_t, EventBase*)> fire_event;
  // 2 in offline mode.
  std::function<int32_t()> platform_state;
  std::function<uint64_t()> signed_in_user;
  std::function<uint64_t()> running_game;
  uint32_t max_pages = kDefaultMaxAssetPages;
  size_t max_text_bytes = kDefaultMaxAssetTextBytes;

  static AssetsOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_
