// The library's outside of the users component: see users_outside.h.
#include "sdk/modules/velk_sdk_game/users/users_outside.h"

#include <utility>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/velk_id_mapping.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/users_common/velk_users_common_impl.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {

// Most slots get a lambda that fetches its shared object when called, not while this runs. A slot
// added to the struct but not set here stays empty, and calling an empty std::function throws
// std::bad_function_call.
UsersOutside UsersOutside::Library() {
  UsersOutside outside;
  outside.common = FriendsOutside::Library();
  outside.post = [](std::function<void()> task, std::shared_ptr<void> owner) {
    AsyncPostTask(std::move(task), std::move(owner));
  };
  // Only ids of the platform-account kind are mapped; the answer can be 0, which a caller has to
  // expect. The stated return type spares the two returns from having to deduce the same type.
  outside.to_velk_id = [](uint64_t id) -> uint64_t {
    VelkIdMapping& mapping = VelkIdMappingInstance();
    if (mapping.ClassifyId(id) != VelkIdMapping::kIdPlatformAccount) return id;
    return mapping.ToVelkId(id);
  };
  // Passed on by address: the record stays the caller's and may be a temporary that ends with the
  // call.
  outside.report_qos = [](const QosFriendsRequest& request) {
    VelkSDKQOSFriends::Instance()->HandleRequest(&request);
  };
  // Game id first, then the two user ids. All three are uint64_t, so a swapped pair would still
  // compile.
  outside.get_players_info =
      [](uint64_t game_id, uint64_t velk_id, uint64_t xkq_id, bool friends_only,
         const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
        return QueryProtocolMgr::Instance().AsyncGetPlayersInfo(
            game_id, velk_id, xkq_id, friends_only, velk_ids, user_data);
      };
  // Answers bool, as generate_request does, while the other users slots answer a VelkResult, where
  // 0 is success. The two must not be tested alike.
  outside.get_invite_key = [](EnumVelkUsersInviteType invite_type,
                              VelkString* key, const VelkString* command_line) {
    return VelkUsersCommonImpl::Instance().GetInviteCommandLine(
        invite_type, key, command_line);
  };
  outside.generate_request = [](const VelkArray<VelkKeyValue>& key_values,
                                uint64_t velk_id, uint64_t game_id,
                                SetPlayerDatasRequest* request) {
    return VelkUsersCommonImpl::Instance().GenerateSetPlayerDataRequest(
        key_values, velk_id, game_id, request);
  };
  // Here the user's id comes before the game's, as in the cancel slots below and unlike
  // get_players_info.
  outside.get_invite_detail = [](uint64_t inviter_id, uint64_t game_id,
                                 EnumVelkUsersInviteType invite_type,
                                 const VelkString& user_data) {
    return VelkUsersCommonImpl::Instance().AsyncGetInviteDetail(
        inviter_id, game_id, invite_type, user_data);
  };
  outside.cancel_invite = [](uint64_t velk_id, uint64_t game_id,
                             EnumVelkUsersInviteType invite_type,
                             const VelkString& user_data) {
    return VelkUsersCommonImpl::Instance().AsyncCancelInvite(
        velk_id, game_id, invite_type, user_data);
  };
  outside.cancel_all_invites = [](uint64_t velk_id, uint64_t game_id,
                                  const VelkString& user_data) {
    return VelkUsersCommonImpl::Instance().AsyncCancelAllInvites(
        velk_id, game_id, user_data);
  };
  return outside;
}

}  // namespace velk
