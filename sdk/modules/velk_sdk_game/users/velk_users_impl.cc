// The users helper's public object: see velk_users_impl.h.
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_pimpl.h"

namespace velk {

// The function-local static is built on the first call, and C++ makes concurrent first callers
// wait for that one construction. Later calls return the same object.
VelkUsersImpl& VelkUsersImpl::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkUsersImpl* const users = new VelkUsersImpl;
  return *users;
}

// The component has to be owned by a shared_ptr: AsyncInviteUsers calls shared_from_this() to keep
// it alive for its background task, and that fails on an object no shared_ptr owns.
VelkUsersImpl::VelkUsersImpl()
    : pimpl_(std::make_shared<Pimpl>(UsersOutside::Library())) {}

// With a null component the object can still be called: the operations that return a VelkResult
// then answer kFailure.
VelkUsersImpl::VelkUsersImpl(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkUsersImpl::~VelkUsersImpl() = default;

VelkResult VelkUsersImpl::AsyncGetUsersInfo(const VelkArray<VelkID>& velk_ids,
                                            const VelkString& user_data) {
  // The member pointer picks the component's method, and the arguments must follow that method's
  // parameter order. Checks on them are left to the component.
  return ForwardOr(pimpl_, &Pimpl::AsyncGetUsersInfo, velk_ids, user_data);
}

VelkResult VelkUsersImpl::AsyncInviteUsers(const VelkString& command_line,
                                           const VelkArray<VelkID>& users,
                                           const VelkInviteOptions& options,
                                           const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncInviteUsers, command_line, users,
                   options, user_data);
}

VelkResult VelkUsersImpl::AsyncGetInviteDetail(
    const VelkID& inviter, EnumVelkUsersInviteType invite_type,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetInviteDetail, inviter, invite_type,
                   user_data);
}

VelkResult VelkUsersImpl::AsyncCancelInvite(EnumVelkUsersInviteType invite_type,
                                            const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCancelInvite, invite_type, user_data);
}

VelkResult VelkUsersImpl::AsyncCancelAllInvites(const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCancelAllInvites, user_data);
}

VelkResult VelkUsersImpl::AsyncGetUserLimits(const VelkID& velk_id,
                                             const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetUserLimit, velk_id, user_data);
}

VelkResult VelkUsersImpl::AsyncShowChatWindowWithFriend(
    const VelkID& velk_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncShowChatWindowWithFriend, velk_id,
                   user_data);
}

VelkResult VelkUsersImpl::AsyncShowUserHomepageWindow(
    const VelkID& velk_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncShowUserHomepageWindow, velk_id,
                   user_data);
}

void VelkUsersImpl::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage& package) {
  // The component takes a pointer and does not keep it after the call, so the package need only
  // live until this returns.
  ForwardOr(pimpl_, &Pimpl::ReceivePackageFromPlatform, &package);
}

}  // namespace velk
