// What the assets code needs of the rest of the library: the shared service
// outside (tick, task pool, QoS, event queue), the platform state and the
// signed-in user. The library passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// A listing longer than this many pages is taken for a backend that never
// ends it.
inline constexpr uint32_t kDefaultMaxAssetPages = 10000;
// The longest asset text read back: far above what any inventory encodes.
inline constexpr size_t kDefaultMaxAssetTextBytes = 8u << 20;

// Copies share nothing but what the functions capture. Each function may be
// called from any thread. The assets calls go through the channel's buffered
// call with its retries, so the base's `invoke` is not read.
struct AssetsOutside : service::ServiceOutside {
  // 2 in offline mode. The assets and in-game purchase checks read the
  // state itself rather than the base's `offline`, as their rigs set it.
  std::function<int32_t()> platform_state;
  std::function<uint64_t()> signed_in_user;
  std::function<uint64_t()> running_game;
  uint32_t max_pages = kDefaultMaxAssetPages;
  size_t max_text_bytes = kDefaultMaxAssetTextBytes;

  static AssetsOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_OUTSIDE_H_
