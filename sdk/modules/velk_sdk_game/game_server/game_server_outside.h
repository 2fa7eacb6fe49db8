// What a game server's heartbeat and metadata store reach outside
// themselves: the typed backend call under a ticket record, the task pool,
// the wall clock, the callback manager and the game id. Tests hold their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

struct GameServerOutside {
  // The typed backend call; a null ticket calls under the channel's own
  // credential.
  service::TypedCall invoke;
  // Runs `task` on a pool worker; `owner` lives until it ran.
  std::function<void(std::function<void()> task, std::shared_ptr<void> owner)>
      post;
  // Seconds since 1970, the low 32 bits.
  std::function<uint32_t()> wall_seconds;
  // Takes ownership of the event.
  std::function<void(int32_t event_id, EventBase* event)> fire;
  // The running game's id (common information key 11).
  std::function<uint64_t()> game_id;

  // The service channel, the task pool, time(), the callback manager and the
  // common information store.
  static GameServerOutside Library();
};

// The code a failed call logs: its client error code, else its HTTP status.
inline int CallErrorOf(int http_status, int error_code) {
  return error_code != 0 ? error_code : http_status;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_
