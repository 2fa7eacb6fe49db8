// What the game-server helper, a game-server object, the heartbeat and the
// metadata store reach outside themselves: the typed backend call under a
// ticket record, the task pool, clocks, the callback manager, the common
// information, QoS, and the seams of the friends metadata, the network
// module, voice, the session keeper and the process-wide heartbeat. Tests
// hold their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

class VelkSessionKeeper;

// A server's team-voice channel as the voice component opened it.
struct GameServerVoiceChannel {
  uint64_t id = 0;
  // Closes and releases the channel.
  std::function<void()> close;
  // Adds players to, or removes them from, the channel (empty user data).
  std::function<VelkResult(const std::vector<uint64_t>& ids)> add_users;
  std::function<VelkResult(const std::vector<uint64_t>& ids)> remove_users;
};

// Each function may be called from any thread.
struct GameServerOutside : service::ServiceOutside {
  // Seconds since 1970, the low 32 bits.
  std::function<uint32_t()> wall_seconds;
  // The running game's id (common information key 11).
  std::function<uint64_t()> game_id;

  std::function<void(uint32_t ms)> sleep_ms;
  // True once the task pool stops (VelkFinalize): the network module has
  // gone before it, so a worker waiting for it gives up (may be empty).
  std::function<bool()> pool_stopping;
  // The common information store's values by key (0 when absent).
  std::function<uint64_t(uint32_t key)> long_value;
  std::function<int32_t(uint32_t key)> int_value;
  // 2 in a dedicated-server process.
  std::function<uint32_t()> launch_app_type;
  // The server id in (add) or out of the player's own friend metadata.
  std::function<void(uint64_t server_id, bool add)> set_server_in_metadata;
  // The network module's local ids.
  std::function<void(uint64_t id)> set_master_id;
  std::function<bool(uint64_t id)> activate_id;
  std::function<bool(uint64_t id)> inactivate_id;
  std::function<bool(uint64_t id)> is_id_active;
  // Shows the voice overlay and opens (and joins) a voice channel of that
  // name; nothing when no channel could be had.
  std::function<std::optional<GameServerVoiceChannel>(const VelkString& name)>
      open_voice_channel;
  // The signed-in user's friends, in the friend list's order; not 0 (and
  // nothing appended) when the list could not be had.
  std::function<VelkResult(std::vector<uint64_t>* friend_ids)> friend_ids;
  // A new session keeper for one server.
  std::function<std::unique_ptr<VelkSessionKeeper>()> make_session_keeper;
  // The process-wide heartbeat that keeps listed servers listed.
  std::function<void(uint32_t interval_seconds)> heartbeat_init;
  std::function<void(uint64_t server_id)> heartbeat_add;
  std::function<void(uint64_t server_id,
                     const share::GameTicketSlotRecord& ticket)>
      heartbeat_set_ticket;
  std::function<void(uint64_t server_id)> heartbeat_remove;

  // The library's own: the service channel, the task pool, time(), the
  // callback manager, the common information store and the components.
  static GameServerOutside Library();
};

// The code a failed call logs: its client error code, else its HTTP status.
inline int CallErrorOf(int http_status, int error_code) {
  return service::FailureCodeOf(http_status, error_code);
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_OUTSIDE_H_
