// The query-protocol manager's player look-ups: up to 50 profiles at a time
// (event 13501, or filled in on the caller's thread) and a player's ban
// status. Nothing is cached: every call asks the backend.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_PLAYERS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_PLAYERS_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

class VelkSDKQOSFriends;

// A player's standing in a game: `status` 2 banned, 1 not.
struct PlayerBannedStatusInfo {
  uint32_t status = 0;
  uint32_t ban_end_time = 0;
  uint32_t server_time = 0;  // the backend's clock
};

namespace query_protocol {

inline constexpr uint32_t kMaxPlayersPerQuery = 50;

// Posts the query and answers 0, or 2 for bad arguments (the list size, the
// game id, both own ids 0, a display id without a translation). Any thread.
VelkResult AsyncGetPlayersInfo(uint64_t game_id, uint64_t velk_id,
                               uint64_t xkq_id, bool friends_only,
                               const VelkArray<VelkID>& velk_ids,
                               const VelkString& user_data);
// The same on the caller's worker thread, the game and own ids taken from
// the common information: 0 and the answers appended to `infos` in reply
// order, 1 when the backend failed or refused (`infos` untouched), 2 for bad
// arguments.
VelkResult SyncGetPlayersInfo(const VelkArray<VelkID>& velk_ids,
                              VelkArray<PlayerPersonalInfo>* infos,
                              bool friends_only);
// 0 with `status` written; 1 when the reply is about another player or
// game, 2 for bad arguments, 5 when the call failed, else the backend's
// refusal, each with `status` untouched. Worker threads only.
VelkResult SyncQueryPlayerBannedStatus(uint64_t game_id, uint64_t velk_id,
                                       PlayerBannedStatusInfo* status);

// Where the asynchronous query reports its QoS records; null restores the
// process's reporter. `reporter` must outlive its use.
void UsePlayersQosForTesting(const VelkSDKQOSFriends* reporter);

}  // namespace query_protocol
}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_PLAYERS_H_
