// Everything the users component reaches outside itself, so tests can hold
// the task pool, the pipe, the events, the QoS records and the shared
// objects; the library's own is UsersOutside::Library().
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_USERS_USERS_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_USERS_USERS_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/modules/velk_sdk_game/friends/friends_outside.h"
#include "sdk/public/velk_enums.h"

namespace velk {

class SetPlayerDatasRequest;

struct UsersOutside {
  // The typed backend call, the platform state, the callback manager, the
  // pipe and the account id mapping, shared with the friends component;
  // its `post` is not used.
  FriendsOutside common;
  // Runs `task` on a pool worker; `owner`, when set, keeps the component
  // alive until the task has run.
  std::function<void(std::function<void()> task, std::shared_ptr<void> owner)>
      post;
  // The id an invitee is sent as: an id of the platform-account kind
  // through the id mapping (0 when it knows none), any other unchanged.
  std::function<uint64_t(uint64_t id)> to_velk_id;
  // The usage records (QoS 16666).
  std::function<void(const QosFriendsRequest& request)> report_qos;
  // The query-protocol manager's users' information (event 13501).
  std::function<VelkResult(uint64_t game_id, uint64_t velk_id, uint64_t xkq_id,
                           bool friends_only, const VelkArray<VelkID>& velk_ids,
                           const VelkString& user_data)>
      get_players_info;
  // The shared users object: the invitation table and the stored
  // invitations.
  std::function<bool(EnumVelkUsersInviteType invite_type, VelkString* key,
                     const VelkString* command_line)>
      get_invite_key;
  std::function<bool(const VelkArray<VelkKeyValue>& key_values,
                     uint64_t velk_id, uint64_t game_id,
                     SetPlayerDatasRequest* request)>
      generate_request;
  std::function<VelkResult(uint64_t inviter_id, uint64_t game_id,
                           EnumVelkUsersInviteType invite_type,
                           const VelkString& user_data)>
      get_invite_detail;
  std::function<VelkResult(uint64_t velk_id, uint64_t game_id,
                           EnumVelkUsersInviteType invite_type,
                           const VelkString& user_data)>
      cancel_invite;
  std::function<VelkResult(uint64_t velk_id, uint64_t game_id,
                           const VelkString& user_data)>
      cancel_all_invites;

  static UsersOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_USERS_USERS_OUTSIDE_H_
