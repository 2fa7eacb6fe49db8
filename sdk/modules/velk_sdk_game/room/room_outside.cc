/*
 * Builds the table of functions through which the rooms reach the rest of the library, and keeps
 * the installed one behind a lock. Callers take a copy and call its functions after the lock is
 * released, so a later install does not change copies already taken.
 */
#include "sdk/modules/velk_sdk_game/room/room_outside.h"

#include <mutex>
#include <utility>

#include "sdk/common/async_task_mgr.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/room/room_peers.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"
#include "sdk/modules/velk_sdk_game/voice/team_voice.h"
#include "sdk/modules/velk_sdk_game/voice/voice_invite_trust.h"

namespace velk {

RoomOutside RoomOutside::Library() {
  RoomOutside outside;
  // Assigns the inherited part alone; the room's own functions are filled in below.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.post_queued = [](Task task, Owner owner, uint32_t queue_id) {
    return AsyncPostQueuedTask(std::move(task), std::move(owner), queue_id);
  };
  outside.create_im_channel = [] {
    return VelkIMMsg::Instance().CreatIMChannel();
  };
  outside.set_room_in_metadata = [](uint64_t room_id, bool add) {
    VelkFriendsImpl::Instance().AsyncSetRoomIdInMetadata(room_id, add);
  };
  outside.get_friends_list = [](VelkArray<VelkFriendInfo>* friends) {
    return VelkFriendsImpl::Instance().GetFriendsList(friends);
  };
  outside.get_players_info = [](const VelkArray<VelkID>& ids,
                                VelkArray<PlayerPersonalInfo>* infos) {
    return QueryProtocolMgr::Instance().SyncGetPlayersInfo(ids, infos, false);
  };
  // The owner of a room the game holds may invite this player to join its
  // team voice by itself.
  static std::once_flag trust_once;
  // Library() may run many times, but the inviter source is added on the first run only.
  std::call_once(trust_once, [] { AddVoiceInviterSource(&IsHeldRoomOwner); });
  outside.open_voice_channel = [](const VelkString& name) {
    return OpenTeamVoiceChannel(name);
  };
  return outside;
}

namespace {

std::mutex& OutsideLock() {
  static std::mutex lock;
  return lock;
}

// Call with OutsideLock() held. The first call runs Library() under that lock, so Library() must
// not call CurrentRoomOutside() or SetRoomOutside(): the mutex is not recursive.
RoomOutside& InstalledOutside() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static RoomOutside* const outside = new RoomOutside(RoomOutside::Library());
  return *outside;
}

}  // namespace

RoomOutside CurrentRoomOutside() {
  std::lock_guard<std::mutex> hold(OutsideLock());
  // The copy is complete before the guard releases the lock, so an install on another thread
  // cannot change it halfway.
  return InstalledOutside();
}

void SetRoomOutside(RoomOutside outside) {
  std::lock_guard<std::mutex> hold(OutsideLock());
  InstalledOutside() = std::move(outside);
}

}  // namespace velk
