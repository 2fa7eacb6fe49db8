// The friends metadata service's object: see velk_friends_common_impl.h.
// Every operation answers 1 until the service's forwarding replaces it.
#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"

namespace velk {

VelkFriendsCommonImpl& VelkFriendsCommonImpl::Instance() {
  static VelkFriendsCommonImpl service;
  return service;
}

VelkFriendsCommonImpl::VelkFriendsCommonImpl() = default;
VelkFriendsCommonImpl::~VelkFriendsCommonImpl() = default;

VelkResult VelkFriendsCommonImpl::AsyncGetFriendMetadata(
    uint64_t /*game_id*/, const VelkID& /*velk_id*/,
    const VelkID& /*friend_velk_id*/, const VelkArray<VelkString>& /*keys*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult VelkFriendsCommonImpl::AsyncClearAllMyMetadata(
    uint64_t /*game_id*/, const VelkID& /*velk_id*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult VelkFriendsCommonImpl::AsyncGetInviteCommandLine(
    uint64_t /*game_id*/, const VelkID& /*velk_id*/,
    const VelkID& /*friend_velk_id*/, const VelkString& /*user_data*/) {
  return kFailure;
}

}  // namespace velk
