// What the in-game purchase code needs of the rest of the library beyond
// what the assets code needs: the 64-bit clock of order times, the platform
// account and language, event tags and the platform pipe. The library
// passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_OUTSIDE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sdk/modules/velk_sdk/store/assets_outside.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// A product list longer than this many pages is taken for a backend that
// never ends it.
inline constexpr uint32_t kDefaultMaxProductPages = 1000;
// The most orders held at once; a purchase beyond it is refused.
inline constexpr size_t kDefaultMaxPurchaseOrders = 4096;

// Each function may be called from any thread.
struct InGamePurchaseOutside {
  // The shared service outside with the assets extras: post, invoke,
  // report_qos, fire_event, platform_state, signed_in_user and running_game.
  // Its tick_ms is not used: order times run on clock_ms.
  AssetsOutside base;
  // Milliseconds of the clock the mediator hands Update: the 32-bit system
  // tick extended over its wraps.
  std::function<uint64_t()> clock_ms;
  std::function<uint64_t()> platform_account;
  std::function<std::string()> platform_language;
  // Never 0.
  std::function<uint32_t()> next_tag;
  std::function<bool(uint32_t pipe_id)> pipe_available;
  std::function<bool(uint32_t pipe_id,
                     const velk_game_protocol::VelkGameMessage& message)>
      send_to_platform;
  uint32_t max_pages = kDefaultMaxProductPages;
  size_t max_orders = kDefaultMaxPurchaseOrders;

  static InGamePurchaseOutside Library();
};

// The 32-bit tick `tick` on a 64-bit line that counts its wraps: `*last` is
// the latest time handed out and is advanced. A tick far below the last one
// is a wrap; one a little below is a reader that came late.
uint64_t ExtendTick(uint32_t tick, uint64_t* last);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_OUTSIDE_H_
