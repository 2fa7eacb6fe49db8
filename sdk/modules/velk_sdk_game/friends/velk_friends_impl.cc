// The friends' public object: see velk_friends_impl.h. Each operation
// answers its neutral value while there is no implementation; the friends
// component's forwarding replaces the bodies.
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkFriendsImpl& VelkFriendsImpl::Instance() {
  static VelkFriendsImpl friends;
  return friends;
}

VelkFriendsImpl::VelkFriendsImpl() = default;
VelkFriendsImpl::~VelkFriendsImpl() = default;

VelkResult VelkFriendsImpl::AsyncGetPersonalInfo(
    const VelkArray<VelkID>& /*velk_ids*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncGetFriendMetadata(
    const VelkID& /*velk_id*/, const VelkArray<VelkString>& /*keys*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncSetMyMetadata(
    const VelkArray<VelkKeyValue>& /*key_values*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncClearAllMyMetadata(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncSetInviteCommandLine(
    const VelkString& /*command_line*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncGetInviteCommandLine(
    const VelkID& /*velk_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncReportPlayedWithUserList(
    const VelkArray<VelkUserPlayedWith>& /*player_list*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::GetFriendsList(
    VelkArray<VelkFriendInfo>* /*friends_list*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncQueryFriendPlayedGamesInfo(
    const VelkID& /*velk_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsList(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsTime(
    const VelkArray<VelkID>& /*velk_ids*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsGames(
    const VelkArray<VelkID>& /*velk_ids*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncAddFriend(
    const VelkFriendsAddFriendRequest& /*request*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncUpdateFriendsData(
    const VelkString& user_data) {
  return AsyncUpdateFriendsData(user_data, /*inner_use=*/false);
}

bool VelkFriendsImpl::Init() { return NeutralAnswer<bool>(); }

VelkResult VelkFriendsImpl::AsyncUpdateFriendsData(
    const VelkString& /*user_data*/, bool /*inner_use*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncSetGameServerIdInMetadata(
    uint64_t /*game_server_id*/, bool /*add*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncSetRoomIdInMetadata(uint64_t /*room_id*/,
                                                     bool /*add*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkFriendsImpl::AsyncClearRoomAndGameServerMetadata() {
  return NeutralAnswer<VelkResult>();
}

void VelkFriendsImpl::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage& /*package*/) {}

}  // namespace velk
