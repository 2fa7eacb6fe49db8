// The friends' public object: see velk_friends_impl.h.
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"

namespace velk {

// The first call builds the object, and the language makes threads that arrive meanwhile wait for
// that one construction, so callers share one component. Building it does not run Init: the
// component's ids stay 0 until then.
VelkFriendsImpl& VelkFriendsImpl::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkFriendsImpl* const friends = new VelkFriendsImpl;
  return *friends;
}

// The component must be owned by a shared_ptr from the start: its Post calls shared_from_this(),
// which throws std::bad_weak_ptr on an object that no shared_ptr owns.
VelkFriendsImpl::VelkFriendsImpl()
    : pimpl_(std::make_shared<Pimpl>(FriendsOutside::Library())) {}

// A null pointer is accepted: operations then answer kFailure, Init answers false, and a list
// passed in stays as it was.
VelkFriendsImpl::VelkFriendsImpl(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
// Drops this object's share of the component. Tasks still queued hold a share of their own, so the
// component lives until the last of them is gone.
VelkFriendsImpl::~VelkFriendsImpl() = default;

VelkResult VelkFriendsImpl::AsyncGetPersonalInfo(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetPersonalInfo, velk_ids, user_data);
}

VelkResult VelkFriendsImpl::AsyncGetFriendMetadata(
    const VelkID& velk_id, const VelkArray<VelkString>& keys,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetFriendMetadata, velk_id, keys,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncSetMyMetadata(
    const VelkArray<VelkKeyValue>& key_values, const VelkString& user_data) {
  // Both flags are plain bools passed by position. Swapped, they would still compile, but the
  // game's write would count as the library's own and the friends would not be notified.
  return ForwardOr(pimpl_, &Pimpl::AsyncSetMyMetadata, key_values, user_data,
                   /*inner_use=*/false, /*need_notify_friends=*/true);
}

VelkResult VelkFriendsImpl::AsyncClearAllMyMetadata(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncClearAllMyMetadata, user_data);
}

VelkResult VelkFriendsImpl::AsyncSetInviteCommandLine(
    const VelkString& command_line, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSetInviteCommandLine, command_line,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncGetInviteCommandLine(
    const VelkID& velk_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetInviteCommandLine, velk_id,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncReportPlayedWithUserList(
    const VelkArray<VelkUserPlayedWith>& player_list,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncReportPlayedWithUserList, player_list,
                   user_data);
}

// Answers at once from the cached list and starts no update. The null check sits in the component,
// so without one a null list gives kFailure, not kErrorInvalidParam.
VelkResult VelkFriendsImpl::GetFriendsList(
    VelkArray<VelkFriendInfo>* friends_list) {
  return ForwardOr(pimpl_, &Pimpl::GetFriendsList, friends_list);
}

VelkResult VelkFriendsImpl::AsyncQueryFriendPlayedGamesInfo(
    const VelkID& velk_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryFriendPlayedGamesInfo, velk_id,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsList(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryPlayedWithFriendsList, user_data);
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsTime(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryPlayedWithFriendsTime, velk_ids,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncQueryPlayedWithFriendsGames(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryPlayedWithFriendsGames, velk_ids,
                   user_data);
}

VelkResult VelkFriendsImpl::AsyncAddFriend(
    const VelkFriendsAddFriendRequest& request, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncAddFriend, request, user_data);
}

VelkResult VelkFriendsImpl::AsyncUpdateFriendsData(
    const VelkString& user_data) {
  // The bool picks the overload below, so the game's refresh and the library's share one path to
  // the component.
  return AsyncUpdateFriendsData(user_data, /*inner_use=*/false);
}

// The component's Init returns true whatever ids it reads, so false here means there is no
// component. Call it before any operation that posts a task: workers read the ids without a lock.
bool VelkFriendsImpl::Init() { return ForwardOr(pimpl_, &Pimpl::Init); }

VelkResult VelkFriendsImpl::AsyncUpdateFriendsData(const VelkString& user_data,
                                                   bool inner_use) {
  return ForwardOr(pimpl_, &Pimpl::AsyncUpdateFriendsData, user_data,
                   inner_use);
}

VelkResult VelkFriendsImpl::AsyncSetGameServerIdInMetadata(
    uint64_t game_server_id, bool add) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSetGameServerIdInMetadata,
                   game_server_id, add);
}

VelkResult VelkFriendsImpl::AsyncSetRoomIdInMetadata(uint64_t room_id,
                                                     bool add) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSetRoomIdInMetadata, room_id, add);
}

VelkResult VelkFriendsImpl::AsyncClearRoomAndGameServerMetadata() {
  return ForwardOr(pimpl_, &Pimpl::AsyncClearRoomAndGameServerMetadata);
}

void VelkFriendsImpl::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage& package) {
  // The component takes a pointer, and this one is good only for the length of the call. A handler
  // that posts work has to copy the fields it needs first, as the online-state one does.
  ForwardOr(pimpl_, &Pimpl::ReceivePackageFromPlatform, &package);
}

}  // namespace velk
