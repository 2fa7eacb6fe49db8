/*
 * Keeps a local copy of one room and turns the calls on it into requests to the room service.
 * Getters answer from the copy. Join, leave, kick and the member query post a task, which makes
 * the call, updates the object where needed and fires an event, while the owner's setters wait for
 * the server and store the value once it is accepted. data_lock_ guards the room info and the
 * member list, state_lock_ the join, leave and voice state; where both are held, state_lock_ is
 * taken first. Neither is held during a call to the room service.
 */
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"
#include "sdk/modules/velk_sdk_game/room/room_impl_support.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

using room_impl::Converted;
using room_impl::FillRoomIds;
using room_impl::Fire;
using room_impl::Ull;
using Lock = std::lock_guard<std::recursive_mutex>;

// The events every room object listens for, in the order it registers.
constexpr int32_t kRoomHandlerIds[] = {
    kVelkEventRoomDataUpdate,      kVelkEventRoomChatUpdate,
    kVelkEventRoomKicked,          kVelkEventRoomDestory,
    kVelkEventRoomNotify,          kVelkEventRoomOwnerUpdate,
    kVelkEventRoomLeaveRoomResult, kVelkEventRoomGameServerUpdate,
};

// Profiles are asked for in batches of at most this many ids.
constexpr uint32_t kNamesPerQuery = 50;

// The service refuses a second join of a member, but for this object the outcome is the same: the
// player is in the room. A creator who joins the room just created gets this answer.
bool CountsAsJoined(VelkResult result) {
  return result == kSuccess || result == kErrorRoomServerUserAlreadyInRoom;
}

}  // namespace

// A room must be owned by a shared_ptr before it is used, because posting a task calls
// shared_from_this. The peer source takes that shared_ptr too, so it cannot be added from within
// the constructor, where none exists yet.
std::shared_ptr<Room::Impl> MakeRoomImpl(RoomOutside outside) {
  auto impl = std::make_shared<Room::Impl>(std::move(outside));
  AddRoomPeerSource(impl);
  return impl;
}

Room::Impl::Impl(RoomOutside outside)
    : outside_(std::move(outside)),
      user_id_at_creation_(
          CommonInfo::Instance().GetLongValue(common_info_key::kVelkId)) {
  // Registers the bare `this`, which does not keep the object alive. The destructor therefore has
  // to take back exactly these ids, and both walk the same table so that they cannot drift apart.
  for (int32_t id : kRoomHandlerIds) {
    CallbackMgr::Instance().AddCallback(id, this);
  }
}

Room::Impl::~Impl() {
  for (int32_t id : kRoomHandlerIds) {
    CallbackMgr::Instance().RemoveCallback(id, this);
  }
  // The last list published for this object is an empty one, sent while the pointer that
  // identifies it is still valid.
  PublishRoomMembers(this, {});
}

// --- Getters -------------------------------------------------------------

uint64_t Room::Impl::GetRoomId() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetRoomId, room_id = [%llu]", Ull(room_info_.room_id));
  // Is 0 while an asynchronous creation has not run yet; the getter does not wait for it.
  return room_info_.room_id;
}

// On a null pointer nothing is written and no lock is taken. Otherwise the name is copied under
// the lock, so a rename by another thread cannot be seen halfway.
VelkResult Room::Impl::GetRoomName(VelkString* name) {
  if (name == nullptr) {
    VELK_LOGF_ERROR("[Room]GetRoomName, input param is invalid");
    return kErrorInvalidParam;
  }
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetRoomName, name = [%s]",
                  room_info_.room_name.c_str());
  *name = room_info_.room_name;
  return kSuccess;
}

uint64_t Room::Impl::GetZoneId() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetZoneId, zone_id = [%llu]", Ull(room_info_.zone_id));
  return room_info_.zone_id;
}

VelkID Room::Impl::GetOwnerId() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetOwnerId, owner_id = [%llu]",
                  Ull(room_info_.owner_id.id));
  return room_info_.owner_id;
}

VelkResult Room::Impl::GetHasPassword(bool* has_password) {
  if (has_password == nullptr) {
    VELK_LOGF_ERROR("[Room]GetHasPassword, input param is invalid");
    return kErrorInvalidParam;
  }
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetHasPassword, has_password:%u",
                  static_cast<unsigned>(room_info_.has_password));
  *has_password = room_info_.has_password;
  return kSuccess;
}

int32_t Room::Impl::GetRoomType() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetType, type = [%u]",
                  static_cast<unsigned>(room_info_.type));
  return room_info_.type;
}

uint32_t Room::Impl::GetMaxMembers() {
  Lock hold(data_lock_);
  return room_info_.max_members;
}

// False means just that the pointer was null. A room without a game server still gives true, with
// 0 in the output, so callers have to look at the value.
bool Room::Impl::GetGameServerID(uint64_t* game_server_id) {
  if (game_server_id == nullptr) {
    VELK_LOGF_ERROR("[Room]GetGameServerID, input param is invalid");
    return false;
  }
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetGameServerID, game_server_velk_id = [%llu]",
                  Ull(room_info_.game_server_velk_id));
  *game_server_id = room_info_.game_server_velk_id;
  return true;
}

bool Room::Impl::GetRoomJoinable() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetRoomJoinable, ret = [%u]",
                  static_cast<unsigned>(room_info_.is_joinable));
  return room_info_.is_joinable;
}

// Counts the list that GetMemberByIndex reads, so indexes below this number are valid as long as
// the list stays the same. A reload between the two calls may shorten it, which is why the index
// is checked again there.
uint32_t Room::Impl::GetNumOfMembers() {
  Lock hold(data_lock_);
  VELK_LOGF_TRACE("[Room]GetNumOfMembers, member size:%zu", members_.size());
  return static_cast<uint32_t>(members_.size());
}

VelkID Room::Impl::GetMemberByIndex(uint32_t index) {
  Lock hold(data_lock_);
  // With two members, indexes 0 and 1 pass and 2 gives a default VelkID.
  if (index >= members_.size()) {
    VELK_LOGF_ERROR("[Room]GetMemberByIndex, index out of range, index=%u",
                    index);
    return VelkID();
  }
  VELK_LOGF_TRACE("[Room]GetMemberByIndex, index=%u, velk_id=%llu", index,
                  Ull(members_[index].member_id.id));
  return members_[index].member_id;
}

// A null pointer and a bad index give different errors, kErrorInvalidParam and kFailure. A valid
// index can still yield an empty name, because SetRoomMembers stores ids without names and a
// reload fills in just the names it could look up.
VelkResult Room::Impl::GetMemberNameByIndex(uint32_t index, VelkString* name) {
  VELK_LOGF_TRACE("[Room]GetMemberNameByIndex, index = [%u]", index);
  if (name == nullptr) {
    VELK_LOGF_ERROR("[Room]GetMemberNameByIndex, input param is invalid");
    return kErrorInvalidParam;
  }
  Lock hold(data_lock_);
  if (index >= members_.size()) {
    VELK_LOGF_ERROR("[Room]GetMemberNameByIndex, index out of range.index=%u",
                    index);
    return kFailure;
  }
  *name = members_[index].member_name;
  VELK_LOGF_TRACE("[Room]GetMemberNameByIndex, name=%s", name->c_str());
  return kSuccess;
}

// Drops the result, so a bad index and a member whose name is not known both come out as an empty
// string. Callers who must tell them apart need the overload above.
VelkString Room::Impl::GetMemberNameByIndex(uint32_t index) {
  VelkString name;
  GetMemberNameByIndex(index, &name);
  return name;
}

// --- The helper's fill ---------------------------------------------------

void Room::Impl::SetRoomID(uint64_t room_id) {
  Lock hold(data_lock_);
  room_info_.room_id = room_id;
  VELK_LOGF_TRACE("[Room]SetRoomID, room_id= [%llu]", Ull(room_id));
}

void Room::Impl::SetZoneID(uint64_t zone_id) {
  Lock hold(data_lock_);
  room_info_.zone_id = zone_id;
  VELK_LOGF_TRACE("[Room]SetZoneID, zone_id = [%llu]", Ull(zone_id));
}

// Changes the local copy and sends nothing. Besides the helper's fill, a successful owner change
// and a successful leave go through here, and GetIsOwner follows the new value at once.
void Room::Impl::UpdateRoomOwner(VelkID owner_id) {
  Lock hold(data_lock_);
  room_info_.owner_id = owner_id;
  VELK_LOGF_TRACE("[Room]UpdateRoomOwner, room_owner = [%llu]",
                  Ull(owner_id.id));
}

void Room::Impl::SetHasJoinedRoom(bool joined) {
  Lock hold(state_lock_);
  joined_ = joined;
  // A join that the helper reports starts a new stay: a later release
  // leaves again.
  if (joined) leave_seen_ = false;
  VELK_LOGF_TRACE("[Room]SetHasJoinedRoom, joined = [%u]",
                  static_cast<unsigned>(joined));
}

void Room::Impl::SetHasPassword(bool has_password) {
  Lock hold(data_lock_);
  room_info_.has_password = has_password;
  VELK_LOGF_TRACE("[Room]SetHasPassword, has_password = [%u]",
                  static_cast<unsigned>(has_password));
}

void Room::Impl::SetRoomName(const VelkString& room_name) {
  Lock hold(data_lock_);
  room_info_.room_name = room_name;
  VELK_LOGF_TRACE("[Room]SetRoomName, room_name = [%s]", room_name.c_str());
}

void Room::Impl::SetRoomMaxMembers(uint32_t max_members) {
  Lock hold(data_lock_);
  room_info_.max_members = max_members;
  VELK_LOGF_TRACE("[Room]SetRoomMaxMembers, max_members_count = [%u]",
                  max_members);
}

void Room::Impl::SetRoomType(int32_t type) {
  Lock hold(data_lock_);
  room_info_.type = type;
  VELK_LOGF_TRACE("[Room]SetRoomType, type = [%u]",
                  static_cast<unsigned>(type));
}

void Room::Impl::SetRoomIsJoinable(bool is_joinable) {
  Lock hold(data_lock_);
  room_info_.is_joinable = is_joinable;
  VELK_LOGF_TRACE("[Room]SetRoomIsJoinable, is_joinable = [%u]",
                  static_cast<unsigned>(is_joinable));
}

void Room::Impl::SetRoomGameServerID(uint64_t game_server_id) {
  Lock hold(data_lock_);
  room_info_.game_server_velk_id = game_server_id;
  VELK_LOGF_TRACE("[Room]SetRoomGameServerID, game_server_velk_id = [%llu]",
                  Ull(game_server_id));
}

void Room::Impl::SetRoomMembers(const VelkArray<VelkID>& members) {
  Lock hold(data_lock_);
  // Replaces the list as a whole. The new entries carry ids alone; names and member values come
  // with the first successful reload.
  members_.clear();
  for (uint32_t i = 0; i < members.size(); ++i) {
    members_.push_back(MemberMetaInfo{members.Item(i), VelkString(), {}});
  }
  TellMembersLocked();
  VELK_LOGF_TRACE("[Room]SetRoomMembers, size = [%u]", members.size());
}

void Room::Impl::SetRoomMetaDatas(const VelkArray<VelkKeyValue>& key_values) {
  Lock hold(data_lock_);
  // The given array replaces the old one and is not merged into it, so a key missing from it is
  // gone from the room.
  room_info_.room_kvs = key_values;
  VELK_LOGF_TRACE("[Room]SetRoomMetaDatas, size = [%u]", key_values.size());
}

// Sets a flag and opens nothing. The flag is read when a join has succeeded, so setting it after
// that has no effect on the current stay.
void Room::Impl::SetVoiceChannelEnabled(bool enabled) {
  Lock hold(state_lock_);
  voice_enabled_ = enabled;
  VELK_LOGF_TRACE("[Room]SetVoiceChannelEnabled, need_voice_channel = [%u]",
                  static_cast<unsigned>(enabled));
}

bool Room::Impl::GetVoiceChannelEnabled() {
  Lock hold(state_lock_);
  VELK_LOGF_TRACE("[Room]GetVoiceChannelEnabled, need_voice_channel_ = [%u]",
                  static_cast<unsigned>(voice_enabled_));
  return voice_enabled_;
}

// --- Shared pieces -------------------------------------------------------

bool Room::Impl::GetIsOwner() {
  // The player id is read afresh on each call, so the answer follows a change of player. It is a
  // snapshot: the owner may change right after the lock is dropped, and the server's result has
  // the last word.
  const uint64_t user_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  Lock hold(data_lock_);
  const bool owner = user_id == room_info_.owner_id.id;
  VELK_LOGF_TRACE("[Room]GetIsOwner, ret = [%u]", static_cast<unsigned>(owner));
  return owner;
}

// `queue` goes in as the queue to append to and comes back as the one to use next time. Reading
// and storing it under one lock keeps two callers from both starting with the old value. The
// shared_ptr passed along holds the object until the task has run, which is what lets the tasks
// capture a bare `this`.
void Room::Impl::PostQueuedTask(uint32_t* queue, std::function<void()> task) {
  Lock hold(state_lock_);
  *queue = outside_.post_queued(std::move(task), shared_from_this(), *queue);
}

void Room::Impl::PostMembershipTask(std::function<void()> task) {
  PostQueuedTask(&membership_queue_, std::move(task));
}

// Notices have their own queue, so they do not line up behind a join or leave that is waiting for
// its reply.
void Room::Impl::PostNoticeTask(std::function<void()> task) {
  PostQueuedTask(&notice_queue_, std::move(task));
}

// Belongs to no queue and so has no fixed order against joins, leaves or notices. Use it for work
// that may overlap with them.
void Room::Impl::PostTask(std::function<void()> task) {
  outside_.post(std::move(task), shared_from_this());
}

// Fetches the server's list with names and swaps it in. A failed exchange or a refusal returns
// before the object is touched, so the old list stays. The reload after a join and the game's own
// query both use it.
VelkResult Room::Impl::DoOnlyGetRoomMembers() {
  RoomCall call(outside_);
  GetRoomMembersRequest request;
  {
    // The lock covers the copying of the ids and ends before the exchange, so getters on other
    // threads do not wait for the network.
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoOnlyGetRoomMembers, req=%s",
                  MessageLogText(request).c_str());
  GetRoomMembersResponse response;
  if (!call.Call("RoomServer.GetRoomMembers", request, &response)) {
    VELK_LOGF_TRACE("[Room]DoOnlyGetRoomMembers, fail %d, req: %s",
                    call.failure_code(), MessageLogText(request).c_str());
    return kFailure;
  }
  VELK_LOGF_TRACE("[Room]DoOnlyGetRoomMembers, rsp = [%s]",
                  MessageLogText(response).c_str());
  const VelkResult result = Converted(response.result());
  if (result != kSuccess) {
    VELK_LOGF_ERROR("[Room]DoOnlyGetRoomMembers, req: %s, rsp: %s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
    return result;
  }

  // The new list is built in locals, and readers see the old one until it is complete. `ids`
  // repeats the members in the same order for the name lookup.
  std::vector<MemberMetaInfo> members;
  VelkArray<VelkID> ids;
  for (const MemberIndex& entry : response.member_list()) {
    MemberMetaInfo member{VelkID(entry.member_velk_id()), VelkString(), {}};
    for (const BatchMemberValue& value : entry.member_value()) {
      member.key_values.push_back(VelkKeyValue{RoomText(value.member_key()),
                                               RoomText(value.member_value())});
    }
    members.push_back(std::move(member));
    ids.push_back(VelkID(entry.member_velk_id()));
  }

  // A name lookup that fails keeps the names found so far; the list itself
  // is still the server's.
  VelkArray<PlayerPersonalInfo> infos;
  for (uint32_t first = 0; first < ids.size() || first == 0;
       first += kNamesPerQuery) {
    // The last batch is cut to what is left: 120 ids give batches of 50, 50 and 20, starting at 0,
    // 50 and 100. With no ids the loop still runs once, with an empty batch.
    const uint32_t count = std::min(kNamesPerQuery, ids.size() - first);
    VelkArray<VelkID> chunk(ids.buf() + first, count);
    if (outside_.get_players_info(chunk, &infos) != kSuccess) {
      VELK_LOGF_ERROR("[Room]DoOnlyGetRoomMembers, Get member name Failed");
      break;
    }
    if (ids.size() == 0) break;
  }
  // Matches by id and not by position, because a failed batch leaves fewer infos than members. A
  // member without a match keeps an empty name, and the reload still counts as a success.
  for (MemberMetaInfo& member : members) {
    for (uint32_t i = 0; i < infos.size(); ++i) {
      if (infos.Item(i).velk_id.id == member.member_id.id) {
        member.member_name = infos.Item(i).velk_name;
        break;
      }
    }
  }

  // List, notification and member count change under one lock, so no reader finds a count that
  // disagrees with the list.
  Lock hold(data_lock_);
  members_ = std::move(members);
  TellMembersLocked();
  room_info_.current_members = static_cast<uint32_t>(members_.size());
  return kSuccess;
}

// Refreshes the room info alone; the member list is left as it is. Unlike the member reload, a
// failed exchange gives kErrorRoomInvokeFailed here and not kFailure, so callers can tell it from
// a refusal that has no result of its own.
VelkResult Room::Impl::DoOnlyGetRoomAllData() {
  RoomCall call(outside_);
  GetRoomAllDataRequest request;
  {
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoOnlyGetRoomAllData, request: %s",
                  MessageLogText(request).c_str());
  GetRoomAllDataResponse response;
  if (!call.Call("RoomServer.GetRoomAllData", request, &response)) {
    VELK_LOGF_ERROR("[Room]DoOnlyGetRoomAllData, invoke failed, result = [%u]",
                    static_cast<unsigned>(call.failure_code()));
    return kErrorRoomInvokeFailed;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[Room]DoOnlyGetRoomAllData, request:%s, response:%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
    return Converted(response.result());
  }
  VELK_LOGF_TRACE("[Room]DoOnlyGetRoomAllData, request:%s, response:%s",
                  MessageLogText(request).c_str(),
                  MessageLogText(response).c_str());
  // The reply is converted before the lock is taken, which keeps the locked part down to a few
  // assignments.
  RoomInfo fresh = RoomInfoOfAllData(response);
  Lock hold(data_lock_);
  // Only the helper's fill sets the ids.
  fresh.zone_id = room_info_.zone_id;
  fresh.room_id = room_info_.room_id;
  room_info_ = fresh;
  return kSuccess;
}

// --- Joining -------------------------------------------------------------

VelkResult Room::Impl::AsyncJoinRoom(const VelkString& password,
                                     const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncJoinRoom, user_data = [%s]", user_data.c_str());
  // The lock is recursive, which this method relies on: posting the task takes state_lock_ again.
  Lock hold(state_lock_);
  // Set before the task runs, so a release that comes while the join is still waiting knows about
  // it and queues a leave behind it.
  join_requested_ = true;
  // Password and user data are captured by value, since the caller's strings may be gone when the
  // task runs. The return value says that the join was queued; its outcome comes with
  // JoinRoomInfo.
  PostMembershipTask(
      [this, password, user_data] { DoJoinRoom(password, user_data); });
  return kSuccess;
}

void Room::Impl::DoJoinRoom(const VelkString& password,
                            const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoJoinRoom, user_data = [%s]", user_data.c_str());
  RoomCall call(outside_);
  JoinRoomRequest request;
  {
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  request.set_src_velk_id(call.user_id());
  call.Stamp(request.mutable_stamp(), true);
  // An empty password is left out of the request instead of being sent as an empty text.
  if (password.size() != 0) request.set_room_password(password.c_str());
  VELK_LOGF_TRACE("[Room]DoJoinRoom, roomid=%llu", Ull(request.room_id()));
  VELK_LOGF_TRACE("[Room]DoJoinRoom, req=%s", MessageLogText(request).c_str());

  JoinRoomResponse response;
  // Stands as the result if the exchange fails, since no reply comes to overwrite it.
  VelkResult result = kFailure;
  if (call.Call("RoomServer.JoinRoom", request, &response)) {
    result = Converted(response.result());
    VELK_LOGF_TRACE("[Room]DoJoinRoom, req:%s, rsp:%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
  } else {
    VELK_LOGF_ERROR("[Room]DoJoinRoom, invoke fail %d, req:%s",
                    call.failure_code(), MessageLogText(request).c_str());
  }

  // The join's own time, without the reload below.
  const qos::QosRecord join_qos =
      call.QosOf(RoomQosOperation::kJoin, result,
                 {Low32(request.zone_id()), High32(request.zone_id()),
                  Low32(request.room_id()), High32(request.room_id()),
                  Low32(call.user_id()), High32(call.user_id())});
  // The list the object holds is the one of its opening; players who joined
  // since told no notice to this player, who was no member yet. Without
  // the reload their packets and sessions would be refused as from no room.
  // A failed reload keeps the old list: the join stands all the same.
  if (CountsAsJoined(result)) DoOnlyGetRoomMembers();

  // Fired after the reload, so a game that reads the members on this event finds the new list. The
  // ids come from the request, so the event names the room that was really asked for.
  auto* event = new velk_event::JoinRoomInfo();
  event->zone_id = request.zone_id();
  event->room_id = request.room_id();
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  event->user_data = user_data;
  event->result = result;
  Fire(event);
  outside_.report_qos(join_qos);
  // Narrower than the test below: a player who was already in the room counts as joined but adds
  // no metadata entry here.
  if (result == kSuccess) {
    outside_.set_room_in_metadata(request.room_id(), true);
  }

  Lock hold(state_lock_);
  // A failed join leaves the flags alone. join_requested_ stays set, so a later release still
  // sends a leave.
  if (!CountsAsJoined(result)) return;
  joined_ = true;
  leave_seen_ = false;
  // Runs with state_lock_ held, which is what protects voice_channel_ in there.
  if (voice_enabled_) StartVoiceChat();
  // A leave asked for during the join was queued behind it and is still
  // to come; this finds it pending and adds nothing.
  if (leave_requested_) LeaveLocked();
}

// The caller must hold state_lock_. Failing to open the channel does not undo the join; it leaves
// voice_channel_ empty, and the leave then has nothing to close.
void Room::Impl::StartVoiceChat() {
  VelkString name;
  {
    Lock hold(data_lock_);
    if (room_info_.room_id == 0) {
      VELK_LOGF_ERROR("[Room]StartVoiceChat, voice_id invalid");
      return;
    }
    // The name is copied so that data_lock_ is free again before the channel is opened.
    name = room_info_.room_name;
  }
  // What comes back is the function that closes the channel. DoLeaveRoom calls it.
  voice_channel_ = outside_.open_voice_channel(name);
  VELK_LOGF_TRACE("[Room]StartVoiceChat, result = %u",
                  static_cast<unsigned>(voice_channel_ ? kSuccess : kFailure));
}

// --- Leaving -------------------------------------------------------------

void Room::Impl::Leave() {
  VELK_LOGF_TRACE("[Room]Leave");
  Lock hold(state_lock_);
  LeaveLocked();
}

// The caller must hold state_lock_. At most one leave is pending at a time: if Leave is called
// twice before the task has run, the second call finds leaving_ set and posts nothing. DoLeaveRoom
// clears the flags, after which a new leave can be queued.
void Room::Impl::LeaveLocked() {
  const bool was_leaving = leaving_;
  leave_requested_ = true;
  if (was_leaving) {
    VELK_LOGF_TRACE("[Room]Leave, is leaving");
    return;
  }
  leaving_ = true;
  PostMembershipTask([this] { DoLeaveRoom(); });
}

void Room::Impl::OnComponentRelease() {
  Lock hold(state_lock_);
  // A room that was created or opened but not joined through this object sends no leave. One whose
  // join is still waiting, or has failed, does. After a join and a finished leave, joined_ and
  // leave_seen_ are both true and nothing more is sent.
  if (join_requested_ && (!joined_ || !leave_seen_)) LeaveLocked();
}

// The event, the closing of the voice channel and the reset of the flags happen whatever the
// server answers. The owner and the metadata change on success alone, so a failed leave keeps the
// room in the friend metadata.
void Room::Impl::DoLeaveRoom() {
  RoomCall call(outside_);
  LeaveRoomRequest request;
  {
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  request.set_src_velk_id(call.user_id());
  request.set_reason(LeaveRoomReasonActive);
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoLeaveRoom, stamp=%s, roomid=%llu",
                  call.guid().c_str(), Ull(request.room_id()));

  LeaveRoomResponse response;
  VelkResult result = kFailure;
  if (call.Call("RoomServer.LeaveRoom", request, &response)) {
    VELK_LOGF_TRACE("[Room]DoLeaveRoom, received[result=%d]",
                    static_cast<int>(response.result()));
    result = Converted(response.result());
    // A player who has left must not pass the owner check any more, so the owner becomes an empty
    // id. The test uses the server's own code, before conversion.
    if (response.result() == 0) UpdateRoomOwner(VelkID());
  } else {
    VELK_LOGF_ERROR("[Room]DoLeaveRoom, fail");
  }

  auto* event = new velk_event::LeaveRoomInfo();
  event->reason = LeaveRoomReasonActive;
  event->result = result;
  event->room_id = request.room_id();
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  Fire(event);

  std::function<void()> voice_channel;
  {
    Lock hold(state_lock_);
    // The swap empties the member under the lock, so the channel is closed once, and the closing
    // function itself runs later without the lock.
    voice_channel.swap(voice_channel_);
    // If a channel was open, the setting goes with it: a later join through this object opens none
    // until SetVoiceChannelEnabled turns it on again.
    if (voice_channel) voice_enabled_ = false;
  }
  if (voice_channel) {
    VELK_LOGF_TRACE("[Room]DoLeaveRoom, LeaveVoiceChannel");
    voice_channel();
  } else {
    // Rooms without team voice come through here too; there is just nothing to close.
    VELK_LOGF_ERROR("[Room]DoLeaveRoom, voice_channel_ is NULL");
  }
  if (result == kSuccess) {
    outside_.set_room_in_metadata(request.room_id(), false);
  }
  // The QoS values are 32 bits wide, so each id goes in as two, low half first: 0x0100000000000777
  // becomes 0x777 and then 0x01000000.
  outside_.report_qos(
      call.QosOf(RoomQosOperation::kLeave, result,
                 {Low32(request.zone_id()), High32(request.zone_id()),
                  Low32(request.room_id()), High32(request.room_id()),
                  Low32(call.user_id()), High32(call.user_id())}));

  Lock hold(state_lock_);
  // joined_ stays true on purpose of the release check: that sends a leave whenever joined_ is
  // false, so clearing it here would bring a second one. The flags below are set after a failed
  // leave as well.
  leaving_ = false;
  leave_requested_ = false;
  // This object has seen its own leave's result: a release after it sends
  // no second leave.
  leave_seen_ = true;
}

// --- Kicking and the member list ------------------------------------------

VelkResult Room::Impl::AsyncKickOffMember(const VelkID& member_id,
                                          const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[Room]AsyncKickOffMember, member_id = [%llu], user_data = "
      "[%s]",
      Ull(member_id.id), user_data.c_str());
  // The id is checked before the ownership, so a zero id gives kErrorInvalidParam even to a player
  // who is not the owner.
  if (member_id.id == 0) {
    VELK_LOGF_ERROR("[Room]AsyncKickOffMember, kicked member velk id = 0!");
    return kErrorInvalidParam;
  }
  // Checked once, at the time of the call. Ownership may have changed when the task runs, and then
  // the server's answer decides.
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR(
        "[Room]AsyncKickOffMember, not owner cannot kick off member");
    return kFailure;
  }
  // Shares the queue with join and leave, so a kick asked for after a join is placed behind it.
  PostMembershipTask(
      [this, member_id, user_data] { DoKickOffMember(member_id, user_data); });
  return kSuccess;
}

void Room::Impl::DoKickOffMember(VelkID member_id,
                                 const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoKickOffMember, kicked_id = [%llu], user_data = [%s]",
                  Ull(member_id.id), user_data.c_str());
  RoomCall call(outside_);
  KickMemberRequest request;
  {
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  // Names the player who asks, not the owner stored in the room info.
  request.set_owner_velk_id(call.user_id());
  request.set_member_velk_id(member_id.id);
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoKickOffMember, req=%s",
                  MessageLogText(request).c_str());

  KickMemberResponse response;
  VelkResult result = kFailure;
  if (call.Call("RoomServer.KickMember", request, &response)) {
    result = Converted(response.result());
    VELK_LOGF_TRACE("[Room]DoKickOffMember, req:%s, rsp:%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
  } else {
    VELK_LOGF_ERROR("[Room]DoKickOffMember, fail %d, req:%s",
                    call.failure_code(), MessageLogText(request).c_str());
  }
  // Reports the outcome and leaves the local member list as it is, so a successful kick does not
  // by itself change what the getters return.
  auto* event = new velk_event::KickOffMemberInfo();
  event->result = result;
  event->room_id = request.room_id();
  event->kicked_id = member_id.id;
  event->user_data = user_data;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  Fire(event);
  // The last two values are the kicked member's id, where join and leave carry the player's own.
  outside_.report_qos(
      call.QosOf(RoomQosOperation::kKick, result,
                 {Low32(request.zone_id()), High32(request.zone_id()),
                  Low32(request.room_id()), High32(request.room_id()),
                  Low32(member_id.id), High32(member_id.id)}));
}

VelkResult Room::Impl::AsyncGetRoomMembers(const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncGetRoomMembers, user_data = [%s]",
                  user_data.c_str());
  PostTask([this, user_data] { DoGetRoomMembers(user_data); });
  return kSuccess;
}

void Room::Impl::DoGetRoomMembers(const VelkString& user_data) {
  RoomCall call(outside_);
  // Copied before the reload, so that the QoS record names the room even when the reload fails and
  // the event is not filled.
  uint64_t zone_id = 0;
  uint64_t room_id = 0;
  {
    Lock hold(data_lock_);
    zone_id = room_info_.zone_id;
    room_id = room_info_.room_id;
  }
  VELK_LOGF_TRACE("[Room]DoGetRoomMembers, roomid=%llu, zoneid=%llu",
                  Ull(room_id), Ull(zone_id));
  auto* event = new velk_event::RoomMembersInfo();
  const VelkResult result = DoOnlyGetRoomMembers();
  if (result == kSuccess) {
    // The reload has dropped its lock, so the list is read again under a new one. Number and
    // entries are taken together and agree even if another task replaced the list in between.
    Lock hold(data_lock_);
    event->room_id = room_info_.room_id;
    event->member_num = static_cast<uint32_t>(members_.size());
    for (uint32_t i = 0; i < members_.size(); ++i) {
      // `i` is the position in the list, the same index that GetMemberByIndex takes.
      event->member_info.push_back(MemberInfo{room_info_.room_id,
                                              members_[i].member_id.id, i,
                                              members_[i].member_name});
    }
  }
  // Has to be read before Fire, which takes over the event; the QoS record below still needs the
  // number.
  const uint32_t member_num = event->member_num;
  event->velk_id = call.user_id();
  event->game_id = call.game_id();
  event->result = result;
  event->user_data = user_data;
  Fire(event);
  outside_.report_qos(
      call.QosOf(RoomQosOperation::kMemberList, result,
                 {Low32(zone_id), High32(zone_id), Low32(room_id),
                  High32(room_id), static_cast<int32_t>(member_num)}));
}

// --- Owner, game server, joinable ----------------------------------------

bool Room::Impl::SetNewOwner(const VelkID& new_owner) {
  // Blocks the calling thread until the server has answered, and true means that the server took
  // the change. No event is fired for it.
  VELK_LOGF_TRACE("[Room]SetNewOwner, new_owner_id = [%llu]",
                  Ull(new_owner.id));
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR("[Room]SetNewOwner, not owner cannot set new owner!");
    return false;
  }
  if (new_owner.id == 0) {
    VELK_LOGF_ERROR("[Room]SetNewOwner, new owner id is zero!");
    return false;
  }
  RoomCall call(outside_);
  SetRoomOwnerRequest request;
  {
    Lock hold(data_lock_);
    FillRoomIds(call, room_info_, &request);
  }
  // Here the owner field carries the player who is to become owner, while the kick request uses
  // its own for the one who asks.
  request.set_owner_velk_id(new_owner.id);
  call.Stamp(request.mutable_stamp(), true);
  VELK_LOGF_TRACE("[Room]SetNewOwner, stamp=%s", call.guid().c_str());
  SetRoomOwnerResponse response;
  if (!call.Call("RoomServer.SetRoomOwner", request, &response)) {
    VELK_LOGF_ERROR("[Room]SetNewOwner, fail");
    return false;
  }
  if (response.result() != 0) return false;
  // Stored after the server agreed. Once the room is handed to another player, GetIsOwner turns
  // false and the further owner calls of this one are refused locally.
  UpdateRoomOwner(new_owner);
  return true;
}

namespace {

// The owner-only setters share their steps; `store` keeps the value once the
// server took it.
template <typename Request, typename Response>
bool OwnerSetter(const RoomOutside& outside, const RoomInfo& ids,
                 const char* method, const char* name, Request* request,
                 Response* response) {
  // The caller has already put its value into the request; ids and stamp are added here. Of `ids`
  // just the zone and the room are filled in by the callers. The return value covers both a failed
  // exchange and a refusal, and keeping the new value is left to the caller.
  RoomCall call(outside);
  FillRoomIds(call, ids, request);
  call.Stamp(request->mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]%s, request:%s", name,
                  MessageLogText(*request).c_str());
  if (!call.Call(method, *request, response)) {
    VELK_LOGF_ERROR("[Room]%s, invoke failed, result = [%u]", name,
                    static_cast<unsigned>(call.failure_code()));
    return false;
  }
  VELK_LOGF_TRACE("[Room]%s, rsp:%s", name, MessageLogText(*response).c_str());
  return response->result() == 0;
}

}  // namespace

bool Room::Impl::SetGameServerID(uint64_t game_server_id) {
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR("[Room]SetGameServerID, not owner cannot do it");
    return false;
  }
  // A partial copy with the two ids, so that data_lock_ is not held while the setter waits for the
  // server.
  RoomInfo ids;
  {
    Lock hold(data_lock_);
    ids.zone_id = room_info_.zone_id;
    ids.room_id = room_info_.room_id;
  }
  SetRoomGameServerRequest request;
  request.set_game_server_id(game_server_id);
  SetRoomGameServerResponse response;
  if (!OwnerSetter(outside_, ids, "RoomServer.SetRoomGameServer",
                   "SetGameServerID", &request, &response)) {
    return false;
  }
  // Reached when the server has accepted. On failure the getter keeps returning the old game
  // server.
  Lock hold(data_lock_);
  room_info_.game_server_velk_id = game_server_id;
  return true;
}

// Same steps as for the game server: owner check, ids copied under the lock, exchange without it,
// and the local flag changed last. A refused call leaves GetRoomJoinable as it was.
bool Room::Impl::SetRoomJoinable(bool is_joinable) {
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR("[Room]SetRoomJoinable, not owner cannot do it");
    return false;
  }
  RoomInfo ids;
  {
    Lock hold(data_lock_);
    ids.zone_id = room_info_.zone_id;
    ids.room_id = room_info_.room_id;
  }
  SetRoomJoinableRequest request;
  request.set_is_joinable(is_joinable);
  SetRoomJoinableResponse response;
  if (!OwnerSetter(outside_, ids, "RoomServer.SetRoomJoinable",
                   "SetRoomJoinable", &request, &response)) {
    return false;
  }
  Lock hold(data_lock_);
  room_info_.is_joinable = is_joinable;
  return true;
}

// --- Local membership answers -------------------------------------------

VelkResult Room::Impl::GetFriendsInRoom(VelkArray<VelkID>* friend_ids) {
  VelkResult result = kSuccess;
  if (friend_ids == nullptr) {
    VELK_LOGF_ERROR("[Room]GetFriendsInRoom, input param is invalid");
    result = kErrorInvalidParam;
  } else {
    // Cleared before the lookup, so a failed friends list leaves an empty output and not the
    // caller's old entries.
    friend_ids->clear();
    VelkArray<VelkFriendInfo> friends;
    result = outside_.get_friends_list(&friends);
    if (result != kSuccess) {
      VELK_LOGF_ERROR("[Room]GetFriendsInRoom, get friends list failed[%u]",
                      static_cast<unsigned>(result));
    } else {
      // The member ids are copied so that the nested search below runs without data_lock_.
      std::vector<uint64_t> member_ids;
      {
        Lock hold(data_lock_);
        for (const MemberMetaInfo& m : members_) {
          member_ids.push_back(m.member_id.id);
        }
      }
      // The output follows the order of the members, not of the friends: members 5, 7, 9 and
      // friends 9, 5 give 5, 9. Leaving the inner loop at the first match keeps a friend who is
      // listed twice from being added twice for one member.
      for (uint64_t id : member_ids) {
        for (uint32_t i = 0; i < friends.size(); ++i) {
          if (friends.Item(i).friend_velk_id.id == id) {
            friend_ids->push_back(VelkID(id));
            break;
          }
        }
      }
    }
  }
  VELK_LOGF_TRACE("[Room]GetFriendsInRoom, ret = [%u]",
                  static_cast<unsigned>(result));
  return result;
}

// Answers from the local list and asks no server, so a player who joined since the last update is
// not found until the list is refreshed.
bool Room::Impl::IsUserInRoom(const VelkID& user_velk_id) {
  VELK_LOGF_TRACE("[Room]IsUserInRoom, user_velk_id = [%llu]",
                  Ull(user_velk_id.id));
  bool found = false;
  {
    Lock hold(data_lock_);
    for (const MemberMetaInfo& m : members_) {
      if (m.member_id.id == user_velk_id.id) found = true;
    }
  }
  VELK_LOGF_TRACE("[Room]IsUserInRoom, result:%d, userid:%llu",
                  static_cast<int>(found), Ull(user_velk_id.id));
  return found;
}

VelkResult Room::Impl::EnableTeamVoice(bool enable) {
  // The voice channel follows the setting the room was created with.
  VELK_LOGF_TRACE("[Room]EnableTeamVoice, enable = [%u]",
                  static_cast<unsigned>(enable));
  // Returned for true and false alike, and voice_enabled_ is not touched, so the caller learns
  // that the switch was not taken.
  return kFailure;
}

}  // namespace velk
