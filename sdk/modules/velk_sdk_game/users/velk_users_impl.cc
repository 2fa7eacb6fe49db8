// The users helper's public object: see velk_users_impl.h. Each operation
// answers its neutral value while there is no implementation; the users
// component's forwarding replaces the bodies.
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkUsersImpl& VelkUsersImpl::Instance() {
  static VelkUsersImpl users;
  return users;
}

VelkUsersImpl::VelkUsersImpl() = default;
VelkUsersImpl::~VelkUsersImpl() = default;

VelkResult VelkUsersImpl::AsyncGetUsersInfo(
    const VelkArray<VelkID>& /*velk_ids*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncInviteUsers(const VelkString& /*command_line*/,
                                           const VelkArray<VelkID>& /*users*/,
                                           const VelkInviteOptions& /*options*/,
                                           const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncGetInviteDetail(
    const VelkID& /*inviter*/, EnumVelkUsersInviteType /*invite_type*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncCancelInvite(
    EnumVelkUsersInviteType /*invite_type*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncCancelAllInvites(
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncGetUserLimits(const VelkID& /*velk_id*/,
                                             const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncShowChatWindowWithFriend(
    const VelkID& /*velk_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkUsersImpl::AsyncShowUserHomepageWindow(
    const VelkID& /*velk_id*/, const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkUsersImpl::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage& /*package*/) {}

}  // namespace velk
