// The room object's side of the room notices: each notice of its own room
// brings the local copy up to date and then tells the game (11001 to 11005,
// 11007); and the packets it sends to members through the chat-data manager.
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/room/room_impl_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"

namespace velk {
namespace {

// Notices: a room's changes, as its members and owner make them.
const NoticeIds kNotices{kVelkEventRoomNotifyMetadataChanged,
                         kVelkEventRoomNotifyMemberChanged,
                         kVelkEventRoomNotifyMemberkicked,
                         kVelkEventRoomNotifyRoomDestroyed,
                         kVelkEventRoomNotifyRoomOwnerChanged,
                         kVelkEventRoomNotifyRoomGameServerChanged};

using room_impl::Fire;
using room_impl::Ull;
using Lock = std::lock_guard<std::recursive_mutex>;

// Read afresh at each call, so an event carries whoever is signed in when it is built.
// SendDataToMember compares with user_id_at_creation_ instead.
uint64_t CurrentUserId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}
uint64_t CurrentGameId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
}

}  // namespace

// The id alone decides which type the event is cast to, with no check at run time, so the two must
// match. Most cases copy the fields into the matching notice for the game and pass it to a
// handler, which filters by room.
void Room::Impl::OnVelkEvent(int32_t event_id, EventBase* event) {
  VELK_LOGF_TRACE("[Room]OnVelkEvent, event_id = [%u]",
                  static_cast<unsigned>(event_id));
  // Has to come before the switch, since the cases read through the pointer.
  if (event == nullptr) return;
  switch (event_id) {
    case kVelkEventRoomLeaveRoomResult: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyLeaveRoom");
      // Only the objects of the room that was left have seen their leave.
      const auto* left = static_cast<const velk_event::LeaveRoomInfo*>(event);
      if (left->room_id != GetRoomId()) return;
      // The leave flag has its own lock, apart from data_lock_, which guards the members and the
      // room info.
      Lock hold(state_lock_);
      leave_seen_ = true;
      return;
    }
    case kVelkEventRoomDataUpdate:
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyMetadataChanged");
      OnMetadataChanged(*static_cast<velk_event::VelkRoomDataUpdate*>(event));
      return;
    case kVelkEventRoomChatUpdate: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyMemberChanged");
      const auto& in = *static_cast<velk_event::VelkRoomChatUpdate*>(event);
      velk_event::NotifyRoomMemberChange change;
      change.room_id = in.room_id;
      change.changer_id = in.changer_id;
      change.id_for_making_change = in.id_for_making_change;
      // The value 2 means that the member left; OnRoomMemberChanged and DoRoomMemberChanged both
      // test for it.
      change.state_change = static_cast<int32_t>(in.state_change);
      change.result = kSuccess;
      OnRoomMemberChanged(change);
      return;
    }
    case kVelkEventRoomKicked: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyMemberkicked");
      const auto& in = *static_cast<velk_event::VelkRoomKicked*>(event);
      // OnMemberKicked fires a copy of this as it stands, so what the game should see must be
      // filled in here.
      velk_event::NotifyRoomMemberKicked kick;
      kick.room_id = in.room_id;
      kick.id_for_making_kick = in.id_for_making_kick;
      kick.kicked_id = in.kicked_id;
      kick.due_to_kicker_lost_connect = in.due_to_kicker_lost_connect;
      kick.result = kSuccess;
      OnMemberKicked(kick);
      return;
    }
    case kVelkEventRoomDestory: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyRoomDestroyed");
      velk_event::NotifyRoomDestroy destroy;
      destroy.room_id =
          static_cast<velk_event::VelkRoomDestory*>(event)->room_id;
      destroy.result = kSuccess;
      OnRoomDestroyed(destroy);
      return;
    }
    case kVelkEventRoomNotify:
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyRoomNotify");
      return;
    case kVelkEventRoomOwnerUpdate: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyRoomOwnerChanged");
      const auto& in = *static_cast<velk_event::VelkRoomOwnerUpdate*>(event);
      velk_event::NotifyRoomOwnerChange change;
      change.room_id = in.room_id;
      change.old_owner_id = in.old_owner_id;
      change.new_owner_id = in.new_owner_id;
      change.reason = static_cast<int32_t>(in.reason);
      change.result = kSuccess;
      OnRoomOwnerChanged(change);
      return;
    }
    case kVelkEventRoomGameServerUpdate: {
      VELK_LOGF_TRACE("[Room]OnVelkEvent, NotifyRoomGameServerChanged");
      const auto& in =
          *static_cast<velk_event::VelkRoomGameServerUpdate*>(event);
      velk_event::NotifyRoomGameServerChange change;
      change.room_id = in.room_id;
      change.game_server_velk_id = in.game_server_velk_id;
      change.game_server_channel_id = in.game_server_channel_id;
      change.result = kSuccess;
      OnGameServerChanged(change);
      return;
    }
    default:
      VELK_LOGF_TRACE("[Room]OnVelkEvent, can not process event!");
      return;
  }
}

// The first test in each handler for a notice. The handler name is more than log text: it also
// selects the level, so "OnMetadataChanged" must stay the same here and at its call.
bool Room::Impl::IsCurrentRoom(uint64_t room_id, const char* handler) {
  const uint64_t current = GetRoomId();
  if (current == room_id) return true;
  // Every room object hears every notice; one of another room is not news.
  if (std::string(handler) == "OnMetadataChanged") {
    VELK_LOGF_ERROR("[Room]%s, not cur room, curid=%llu, msgid=%llu", handler,
                    Ull(current), Ull(room_id));
  } else {
    VELK_LOGF_TRACE("[Room]%s, not cur room, curid=%llu, msgid=%llu", handler,
                    Ull(current), Ull(room_id));
  }
  return false;
}

// Takes a member out of the local list without asking the service. An id that is not in the list
// is no error and publishes nothing.
void Room::Impl::RemoveMember(uint64_t member_id) {
  Lock hold(data_lock_);
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->member_id.id == member_id) {
      members_.erase(it);
      // Still under data_lock_, as TellMembersLocked needs. The erase has made the iterator
      // invalid, so the loop must end right after.
      TellMembersLocked();
      break;
    }
  }
  // Set whether or not a member was found, so the count follows the list: 3 members less one gives
  // 2, and an unknown id leaves 3.
  room_info_.current_members = static_cast<uint32_t>(members_.size());
}

// --- Room and member data changed ----------------------------------------

void Room::Impl::OnMetadataChanged(
    const velk_event::VelkRoomDataUpdate& update) {
  VELK_LOGF_TRACE(
      "[Room]OnMetadataChanged, room_id = [%llu], changer_id = "
      "[%llu]",
      Ull(update.room_id), Ull(update.changer_id));
  if (!IsCurrentRoom(update.room_id, "OnMetadataChanged")) return;
  const uint64_t room_id = update.room_id;
  const uint64_t changer_id = update.changer_id;
  // A changer id equal to the room id means that the room's own data changed; any other id is a
  // member's. In room 500, changer 500 reloads the room and changer 42 reloads the member list.
  if (changer_id == room_id) {
    // The task takes copies of the ids, because the update is a reference to an event that may be
    // gone when the task runs.
    PostNoticeTask([this, room_id, changer_id] {
      DoGetRoomChangedMetadata(room_id, changer_id);
    });
  } else {
    PostNoticeTask([this, room_id, changer_id] {
      DoGetMemberChangedMetadata(room_id, changer_id);
    });
  }
}

namespace {

// Shared by both kinds of change; the game tells them apart by comparing changer_id with room_id.
// Nothing here frees the event once it is passed to Fire.
void FireMetadataChange(uint64_t room_id, uint64_t changer_id) {
  auto* event = new velk_event::NotifyMetadataChange();
  event->room_id = room_id;
  event->changer_id = changer_id;
  event->result = kSuccess;
  event->velk_id = VelkID(CurrentUserId());
  event->game_id = CurrentGameId();
  Fire(event);
}

}  // namespace

void Room::Impl::DoGetRoomChangedMetadata(uint64_t room_id,
                                          uint64_t changer_id) {
  VELK_LOGF_TRACE(
      "[Room]DoGetRoomChangedMetadata, room_id = [%llu], changer_id = [%llu]",
      Ull(room_id), Ull(changer_id));
  // A failed reload keeps the old copy; the game still hears of the change.
  DoOnlyGetRoomAllData();
  // Fired after the reload, so a game that reads the data from its handler finds the new values if
  // the reload succeeded.
  FireMetadataChange(room_id, changer_id);
}

void Room::Impl::DoGetMemberChangedMetadata(uint64_t room_id,
                                            uint64_t changer_id) {
  VELK_LOGF_TRACE(
      "[Room]DoGetMemberChangedMetadata, room_id = [%llu], changer_id = "
      "[%llu]",
      Ull(room_id), Ull(changer_id));
  // Reloads the whole member list, not just the changer's entry. The event follows even if this
  // fails.
  DoOnlyGetRoomMembers();
  FireMetadataChange(room_id, changer_id);
}

// --- Members came, left or were kicked ------------------------------------

void Room::Impl::OnRoomMemberChanged(
    const velk_event::NotifyRoomMemberChange& change) {
  if (!IsCurrentRoom(change.room_id, "OnRoomMemberChanged")) return;
  // When the signed-in player has left, the owner is cleared at once and not in the task, so the
  // local copy stops naming an owner before the reload is done.
  if (change.changer_id == CurrentUserId() && change.state_change == 2) {
    UpdateRoomOwner(VelkID());
  }
  PostNoticeTask([this, change] { DoRoomMemberChanged(change); });
}

void Room::Impl::DoRoomMemberChanged(
    const velk_event::NotifyRoomMemberChange& change) {
  // The reload must come before the removal: a list fetched too early may still hold the member
  // who left, and would put them back.
  DoOnlyGetRoomMembers();
  // The reload may have failed, or raced the leave: a member who left is
  // gone from the list either way.
  if (change.state_change == 2) RemoveMember(change.changer_id);
  // A fresh copy, since the notice is const here; the player and game ids are filled in just
  // before it fires.
  auto* event = new velk_event::NotifyRoomMemberChange(change);
  event->result = kSuccess;
  event->velk_id = VelkID(CurrentUserId());
  event->game_id = CurrentGameId();
  Fire(event);
}

void Room::Impl::OnMemberKicked(
    const velk_event::NotifyRoomMemberKicked& kick) {
  if (!IsCurrentRoom(kick.room_id, "OnMemberKicked")) return;
  if (kick.kicked_id == CurrentUserId()) UpdateRoomOwner(VelkID());
  // Here the reload is posted on its own, and the removal and the event do not wait for it. A
  // member change does all three in one task, with the event last.
  PostNoticeTask([this] { DoOnlyGetRoomMembers(); });
  RemoveMember(kick.kicked_id);
  Fire(new velk_event::NotifyRoomMemberKicked(kick));
}

// --- Room destroyed, owner and game server changed -------------------------

void Room::Impl::OnRoomDestroyed(const velk_event::NotifyRoomDestroy& destroy) {
  if (!IsCurrentRoom(destroy.room_id, "OnRoomDestroyed")) return;
  // Only the owner is cleared; the member list stays as it was, and nothing is reloaded for a room
  // that is gone.
  UpdateRoomOwner(VelkID());
  Fire(new velk_event::NotifyRoomDestroy(destroy));
}

void Room::Impl::OnRoomOwnerChanged(
    const velk_event::NotifyRoomOwnerChange& change) {
  if (!IsCurrentRoom(change.room_id, "OnRoomOwnerChanged")) return;
  // Done before the task is posted, so the new owner is in place even if the reload is slow or
  // fails.
  UpdateRoomOwner(VelkID(change.new_owner_id));
  // The list reload is a whole exchange: a task, so the game's frame does
  // not wait for it; the game hears of the new owner once it is done.
  PostNoticeTask([this, change] { DoRoomOwnerChanged(change); });
}

void Room::Impl::DoRoomOwnerChanged(
    const velk_event::NotifyRoomOwnerChange& change) {
  DoOnlyGetRoomMembers();
  {
    // The lock covers just the count, neither the exchange before it nor the event after it. The
    // count is taken from the list as it now stands, whether or not the reload worked.
    Lock hold(data_lock_);
    room_info_.current_members = static_cast<uint32_t>(members_.size());
  }
  Fire(new velk_event::NotifyRoomOwnerChange(change));
}

void Room::Impl::OnGameServerChanged(
    const velk_event::NotifyRoomGameServerChange& change) {
  if (!IsCurrentRoom(change.room_id, "OnGameServerChanged")) return;
  // An id of 0 does not wipe the stored server, but the event still reports it: with 77 stored, a
  // notice with 0 leaves 77 and the game hears 0. The channel id goes into the event and is not
  // stored here.
  if (change.game_server_velk_id != 0) {
    Lock hold(data_lock_);
    room_info_.game_server_velk_id = change.game_server_velk_id;
  }
  Fire(new velk_event::NotifyRoomGameServerChange(change));
}

// --- Data to members ---------------------------------------------------------

VelkResult Room::Impl::SendDataToMember(const VelkID& member_id,
                                        const void* data_buf, uint32_t data_len,
                                        uint32_t message_type) {
  // Sending to oneself is refused before the id is looked at further.
  if (member_id.id == user_id_at_creation_) {
    VELK_LOGF_ERROR("[Room]SendDataToMember, input param is invalid");
    return kErrorInvalidParam;
  }
  VelkRoomChatDataMgr& mgr = VelkRoomChatDataMgr::Instance();
  // A named member goes straight to the manager, without a look at whether the local list holds
  // that id.
  if (member_id.id != 0) {
    return mgr.SendDataToMember(member_id, data_buf, data_len, message_type);
  }
  // Member id 0 means everyone else in the room. The ids are copied under the lock and the sending
  // happens outside it, so the list is not held while packets go out.
  std::vector<uint64_t> ids;
  {
    Lock hold(data_lock_);
    for (const MemberMetaInfo& member : members_) {
      ids.push_back(member.member_id.id);
    }
  }
  // This is the answer if the loop sends nothing, as in a room with no other member.
  VelkResult result = kFailure;
  for (uint64_t id : ids) {
    if (id == user_id_at_creation_) continue;
    VELK_LOGF_TRACE("[Room]SendDataToMember, remote_peer = [%llu]", Ull(id));
    result = mgr.SendDataToMember(VelkID(id), data_buf, data_len, message_type);
    // Stops at the first failure and returns its code. Those before it have been sent the packet:
    // with others 2, 3 and 4, a failure at 3 means 2 was sent it and 4 is not tried.
    if (result != kSuccess) break;
  }
  return result;
}

// The caller must hold data_lock_, as RemoveMember does. It publishes the full list in its order,
// the player included, and an empty list when nobody is left.
void Room::Impl::TellMembersLocked() {
  std::vector<uint64_t> ids;
  ids.reserve(members_.size());
  for (const MemberMetaInfo& member : members_) {
    ids.push_back(member.member_id.id);
  }
  PublishRoomMembers(this, ids);
}

bool Room::Impl::IsOwnedBy(uint64_t velk_id) {
  Lock hold(data_lock_);
  // The test for 0 matters because the owner is cleared with an empty id; without it, player 0
  // would count as the owner of a room that has none.
  return velk_id != 0 && room_info_.owner_id.id == velk_id;
}

}  // namespace velk
