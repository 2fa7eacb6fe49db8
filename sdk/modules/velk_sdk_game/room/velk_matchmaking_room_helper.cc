/*
 * Creates and opens rooms through calls to the room service, lists the player's rooms and keeps
 * track of the IM channel. The blocking calls check their input, ask the service, fill a new
 * handle from the answer and return it with a result code. The background ones check on the
 * calling thread, then post a task that works from copies and answers by firing an event. Those
 * tasks touch no field of the helper, which is why its fields go without a lock. Each access
 * through Instance also asks for the IM channel if needed, and the channel's state event settles
 * that request.
 */
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"

#include <memory>
#include <string>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "sdk/modules/velk_sdk_game/room/room_outside.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

// One background creation, carried to its task. `room` is kept alive by the
// task's owner reference.
struct VelkCreateRoomRequest {
  uint64_t game_id = 0;
  uint64_t zone_id = 0;
  uint64_t user_id = 0;
  // Never zero in a posted record: AsyncCreateRoom turns a zero limit away before it makes one.
  uint32_t max_members = 0;
  int32_t type = 0;
  // Empty means a room without a password.
  VelkString password;
  VelkString room_name;
  Room::Impl* room = nullptr;
  VelkString user_data;
  bool enable_team_voice = true;
};

// uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes the
// argument match %llu on both.
unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

VelkResult Converted(uint32_t server_code) {
  return RoomErrorConverterInstance().ConvertRoomServerError(server_code);
}

// Lets the game pass null for a result it does not want, so callers here need no check of their
// own.
void WriteResult(VelkResult* out, VelkResult result) {
  if (out != nullptr) *out = result;
}

// The creation request of both creations; the password travels only here.
CreateRoomRequest CreationRequest(const RoomCall& call, uint64_t zone_id,
                                  int32_t type, uint32_t max_members,
                                  const VelkString& room_name,
                                  const VelkString& password) {
  CreateRoomRequest request;
  call.Stamp(request.mutable_stamp(), true);
  request.set_game_id(call.game_id());
  request.set_zone_id(zone_id);
  request.set_src_velk_id(call.user_id());
  request.set_room_type(static_cast<uint32_t>(type));
  request.set_max_member(max_members);
  // An empty name or password leaves its field unset instead of sending an empty string. With
  // password "" the request has no room_password, and the creation paths then mark the room as
  // having none.
  if (room_name.size() != 0) request.set_room_name(room_name.c_str());
  if (password.size() != 0) request.set_room_password(password.c_str());
  return request;
}

// A new room's list starts with its creator alone, so the handle can answer member questions
// without asking the service first.
VelkArray<VelkID> OnlyMember(uint64_t user_id) {
  VelkArray<VelkID> members;
  members.push_back(VelkID(user_id));
  return members;
}

// The zone's pair of values comes before the room's, and both creations share this order, so their
// records can be read alike. The blocking creation passes room id 0 when it has no room.
qos::QosRecord CreationQos(const RoomCall& call, VelkResult result,
                           uint64_t zone_id, uint64_t room_id) {
  return call.QosOf(
      RoomQosOperation::kCreate, result,
      {Low32(zone_id), High32(zone_id), Low32(room_id), High32(room_id)});
}

// Runs on a pool worker. The order matters: the room is filled before the event fires, so a
// listener that looks at its handle finds the values in place. The event fires on failure too, so
// an accepted request gets an answer either way.
void DoCreateRoom(const RoomOutside& outside,
                  const VelkCreateRoomRequest& record) {
  RoomCall call(outside);
  CreateRoomRequest request =
      CreationRequest(call, record.zone_id, record.type, record.max_members,
                      record.room_name, record.password);
  // The record's ids are the ones the game had when it asked.
  request.set_game_id(record.game_id);
  // CreationRequest took its ids from the RoomCall made just now, on the worker. User and game may
  // have changed since the game asked, so the user id is replaced here and in the credential as
  // well; leaving one out could make the request disagree with itself.
  request.set_src_velk_id(record.user_id);
  request.mutable_stamp()->mutable_credential()->set_userid(record.user_id);
  VELK_LOGF_TRACE("[RoomHelper:DoCreateRoom] [roomtype=%d, members=%d]",
                  record.type, static_cast<int>(record.max_members));
  VELK_LOGF_TRACE("[RoomHelper:DoCreateRoom] CreateRoom stamp=%s",
                  call.guid().c_str());

  CreateRoomResponse response;
  auto* event = new velk_event::CreateRoomInfo();
  event->user_data = record.user_data;
  event->zone_id = record.zone_id;
  // Stays as it is when the call does not get through; only a reply replaces it with a converted
  // code.
  VelkResult result = kFailure;
  if (call.Call("RoomServer.CreateRoom", request, &response)) {
    result = Converted(response.result());
    event->room_id = response.room_id();
    VELK_LOGF_TRACE("[RoomHelper:DoCreateRoom] received[ret=%u, roomid=%llu]",
                    response.result(), Ull(response.room_id()));
  } else {
    VELK_LOGF_TRACE("[RoomHelper:DoCreateRoom] fail");
  }

  // The task fills the implementation, not the handle, since the game may have released the handle
  // while the call was running.
  Room::Impl& room = *record.room;
  room.SetRoomID(event->room_id);
  room.SetZoneID(record.zone_id);
  room.UpdateRoomOwner(VelkID(record.user_id));
  // Only the fact that there is a password is passed to the room, not the password.
  room.SetHasPassword(record.password.size() != 0);
  room.SetRoomName(record.room_name);
  room.SetRoomMaxMembers(record.max_members);
  // A refused creation leaves the player outside any room.
  room.SetHasJoinedRoom(result == kSuccess);
  room.SetRoomType(record.type);
  room.SetRoomIsJoinable(true);
  room.SetVoiceChannelEnabled(record.enable_team_voice);
  room.SetRoomMembers(OnlyMember(record.user_id));
  VELK_LOGF_TRACE(
      "[RoomHelper:DoCreateRoom] set roominfo roomid=%llu, "
      "zoneid=%llu",
      Ull(event->room_id), Ull(record.zone_id));

  // The event is handed over to the callback manager below and must not be read after that, so the
  // id needed by the QoS record and the metadata is copied first.
  const uint64_t room_id = event->room_id;
  event->game_id = record.game_id;
  event->velk_id = record.user_id;
  event->result = result;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  outside.report_qos(CreationQos(call, result, record.zone_id, room_id));
  // Only a successful creation marks the player as being in the room; a refused one must leave the
  // metadata alone.
  if (result == kSuccess) outside.set_room_in_metadata(room_id, true);
}

// Runs on a pool worker and fires one event whatever happens. After a failed call or a refusal the
// result says so and no rooms are added, so listeners should look at the result before they take
// an empty list to mean that the player has no rooms.
void DoGetUserRoomList(const RoomOutside& outside,
                       const VelkString& user_data) {
  RoomCall call(outside);
  GetUserRoomListRequest request;
  call.Stamp(request.mutable_stamp(), true);
  request.set_game_id(call.game_id());
  request.set_user_velk_id(call.user_id());
  VELK_LOGF_TRACE("[RoomHelper:DoGetUserRoomList] DoGetUserRoomList req=%s",
                  MessageLogText(request).c_str());

  auto* event = new velk_event::UserRoomListInfo();
  event->user_data = user_data;
  VelkResult result = kFailure;
  GetUserRoomListResponse response;
  if (call.Call("RoomServer.GetUserRoomList", request, &response)) {
    result = Converted(response.result());
    // A refused list carries nothing the game could rely on.
    if (result == kSuccess) {
      for (const RoomListItem& item : response.room_list()) {
        RoomInfo info = RoomInfoOfListItem(item);
        VELK_LOGF_TRACE("[RoomHelper:DoGetUserRoomList] data size=%d",
                        static_cast<int>(info.room_kvs.size()));
        for (uint32_t i = 0; i < info.room_kvs.size(); ++i) {
          VELK_LOGF_TRACE("[RoomHelper:DoGetUserRoomList] data[key=%s, val=%s]",
                          info.room_kvs.Item(i).key.c_str(),
                          info.room_kvs.Item(i).value.c_str());
        }
        event->room_info.push_back(info);
      }
    }
  } else {
    VELK_LOGF_TRACE("[RoomHelper:DoGetUserRoomList] invoke fail");
  }
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  event->result = result;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  outside.report_qos(call.QosOf(RoomQosOperation::kUserRoomList, result, {}));
}

}  // namespace

RoomHelper& RoomHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static RoomHelper* const helper = new RoomHelper;
  // The constructor has registered for the channel's state event by now, so the answer to a
  // request made here finds a listener. Calling Init outside the static's initializer is what
  // allows a later retry.
  helper->Init();
  return *helper;
}

RoomHelper::RoomHelper() {
  CallbackMgr::Instance().AddCallback(kVelkEventUpdateIMChannelState, this);
}

RoomHelper::~RoomHelper() {
  CallbackMgr::Instance().RemoveCallback(kVelkEventUpdateIMChannelState, this);
}

// The two flags give three cases: a request under way or an enabled channel returns at once, and
// with both false the channel is asked for. A request that cannot be made leaves both false, so
// the next Instance call tries again.
void RoomHelper::Init() {
  if (im_channel_creating_ || im_channel_enabled_) return;
  if (CurrentRoomOutside().create_im_channel()) {
    VELK_LOGF_TRACE("[RoomHelper::Init] creating im channel...");
    im_channel_creating_ = true;
  } else {
    VELK_LOGF_TRACE("[RoomHelper::Init] can not create im channel!");
  }
}

// Only remembered for the game to read back. Creation uses options.zone_id and OpenRoom its own
// argument, so changing this redirects neither.
void RoomHelper::set_current_zone_id(VelkID zone_id) {
  current_zone_id_ = zone_id;
}

VelkID RoomHelper::get_current_zone_id() const { return current_zone_id_; }

// Blocks until the service call ends. Offline mode, missing ids and a zero member limit are
// refused in that order before anything is sent. The caller owns the returned handle and gives it
// up with Release; null comes back unless the service answered with code 0.
IVelkRoom* RoomHelper::CreateRoom(const RoomOptions& options,
                                  const VelkString& room_name,
                                  VelkResult* result) {
  const RoomOutside outside = CurrentRoomOutside();
  if (outside.offline()) {
    WriteResult(result, static_cast<VelkResult>(kResultOfflineMode));
    return nullptr;
  }
  RoomCall call(outside);
  if (call.game_id() == 0 || call.user_id() == 0) {
    VELK_LOGF_ERROR("[RoomHelper::CreateRoom] gameid or userid error!");
    WriteResult(result, kErrorInvalidParam);
    return nullptr;
  }
  if (options.max_members == 0) {
    VELK_LOGF_ERROR("[RoomHelper::CreateRoom] options.max_members == 0!");
    WriteResult(result, kErrorInvalidParam);
    return nullptr;
  }
  const CreateRoomRequest request =
      CreationRequest(call, options.zone_id, options.type, options.max_members,
                      room_name, options.password);
  VELK_LOGF_TRACE("[RoomHelper:CreateRoom] [roomtype=%d, members=%d]",
                  options.type, static_cast<int>(options.max_members));
  VELK_LOGF_TRACE("[RoomHelper] CreateRoom stamp=%s", call.guid().c_str());

  CreateRoomResponse response;
  VelkResult outcome = kFailure;
  Room* room = nullptr;
  if (call.Call("RoomServer.CreateRoom", request, &response)) {
    VELK_LOGF_TRACE("[RoomHelper:CreateRoom] received[ret=%u, roomid=%llu]",
                    response.result(), Ull(response.room_id()));
    outcome = Converted(response.result());
    // The handle is made only after the service accepted the room, so no failure path has one to
    // clean up. It is filled completely before the game sees it.
    if (response.result() == 0) {
      room = new Room();
      room->SetZoneID(options.zone_id);
      room->SetRoomID(response.room_id());
      room->UpdateRoomOwner(VelkID(call.user_id()));
      room->SetHasJoinedRoom(true);
      room->SetHasPassword(options.password.size() != 0);
      room->SetRoomName(room_name);
      room->SetRoomMaxMembers(options.max_members);
      room->SetRoomType(options.type);
      room->SetRoomIsJoinable(true);
      room->SetVoiceChannelEnabled(options.enable_team_voice);
      room->SetRoomMembers(OnlyMember(call.user_id()));
    }
  }
  // A failed creation is recorded with room id 0, whatever id the reply may carry.
  const uint64_t room_id = room != nullptr ? response.room_id() : 0;
  outside.report_qos(CreationQos(call, outcome, options.zone_id, room_id));
  WriteResult(result, outcome);
  if (outcome == kSuccess && room != nullptr) {
    outside.set_room_in_metadata(room_id, true);
  }
  return room;
}

// Returns a handle at once, before the service has been asked; its room id, owner and the rest
// arrive when the task fills it, shortly before the event fires. Null means that nothing was
// posted, so no event will follow. There is no result argument to tell the reasons apart.
IVelkRoom* RoomHelper::AsyncCreateRoom(const RoomOptions& options,
                                       const VelkString& room_name,
                                       const VelkString& user_data) {
  RoomOutside outside = CurrentRoomOutside();
  if (outside.offline()) return nullptr;
  // Serves only to read the two ids on the calling thread; the task makes a RoomCall of its own
  // for the request.
  RoomCall ids(outside);
  if (ids.game_id() == 0 || ids.user_id() == 0) {
    VELK_LOGF_ERROR("[RoomHelper::AsyncCreateRoom] gameid or userid error!");
    return nullptr;
  }
  if (options.max_members == 0) {
    VELK_LOGF_ERROR("[RoomHelper::CreateRoom] options.max_members == 0!");
    return nullptr;
  }
  auto* room = new Room();
  VelkCreateRoomRequest record;
  record.game_id = ids.game_id();
  record.zone_id = options.zone_id;
  record.user_id = ids.user_id();
  record.max_members = options.max_members;
  record.type = options.type;
  record.password = options.password;
  record.room_name = room_name;
  // A bare pointer, valid only because the same implementation is passed to post as the task's
  // owner below. The two must stay together.
  record.room = room->impl().get();
  record.user_data = user_data;
  record.enable_team_voice = options.enable_team_voice;
  // Captures by value: the options, name and user data are the caller's references and may be gone
  // when the worker gets to them.
  RoomOutside::Task task = [outside, record] { DoCreateRoom(outside, record); };
  outside.post(std::move(task), room->impl());
  return room;
}

// Blocks while it fetches the room's full data. Opening does not join: the handle may show a room
// the player is outside of. The arguments are checked before offline mode, so a zero id gives
// kErrorInvalidParam even when offline.
IVelkRoom* RoomHelper::OpenRoom(VelkID zone_id, VelkID room_id,
                                VelkResult* result) {
  if (zone_id.id == 0 || room_id.id == 0) {
    VELK_LOGF_TRACE("[RoomHelper::OpenRoom] input arg error!");
    WriteResult(result, kErrorInvalidParam);
    return nullptr;
  }
  const RoomOutside outside = CurrentRoomOutside();
  if (outside.offline()) {
    WriteResult(result, static_cast<VelkResult>(kResultOfflineMode));
    return nullptr;
  }
  RoomCall call(outside);
  GetRoomAllDataRequest request;
  call.Stamp(request.mutable_stamp(), true);
  request.set_game_id(call.game_id());
  request.set_zone_id(zone_id.id);
  request.set_room_id(room_id.id);
  VELK_LOGF_TRACE("[OpenRoom][GetRoomAllData]req:%s",
                  MessageLogText(request).c_str());
  GetRoomAllDataResponse response;
  if (!call.Call("RoomServer.GetRoomAllData", request, &response)) {
    VELK_LOGF_ERROR(
        "[OpenRoom][GetRoomAllData], invoke failed, req:%sresult "
        "= [%u]",
        MessageLogText(request).c_str(),
        static_cast<unsigned>(call.failure_code()));
    // The transport's own code goes only to the log; the game sees this one code for a call that
    // did not get through, and converted codes for refusals by the service.
    WriteResult(result, kErrorRoomInvokeFailed);
    return nullptr;
  }
  VELK_LOGF_TRACE("[OpenRoom][GetRoomAllData]req:%s, rsp:%s",
                  MessageLogText(request).c_str(),
                  MessageLogText(response).c_str());
  if (response.result() != 0) {
    WriteResult(result, Converted(response.result()));
    return nullptr;
  }

  auto* room = new Room();
  // Both ids come from the arguments, which were checked to be non-zero; the remaining values come
  // from the reply.
  room->SetRoomID(room_id.id);
  room->SetZoneID(zone_id.id);
  room->SetHasPassword(response.has_password());
  room->UpdateRoomOwner(VelkID(response.owner_velk_id()));
  room->SetRoomName(RoomText(response.room_name()));
  room->SetRoomMaxMembers(response.max_member_num());
  room->SetRoomType(response.room_type());
  VelkArray<VelkID> members;
  bool joined = false;
  for (uint64_t member : response.room_members()) {
    members.push_back(VelkID(member));
    // Joined means that the service lists the player as a member. For user 42, members 11 and 42
    // give true, while 11 alone or an empty list gives false and leaves the metadata untouched.
    if (member == call.user_id()) joined = true;
  }
  if (joined) outside.set_room_in_metadata(room_id.id, true);
  room->SetRoomMembers(members);
  room->SetHasJoinedRoom(joined);
  room->SetRoomIsJoinable(response.is_joinable());
  // The service's own record: storing it asks the service nothing.
  room->SetRoomGameServerID(response.game_server_id());
  room->SetRoomMetaDatas(RoomKeyValuesOf(response.room_value()));
  WriteResult(result, kSuccess);
  return room;
}

// The ids are checked before offline mode, the other way round from CreateRoom, so missing ids
// give kFailure even when offline. kSuccess means only that the task was posted; the rooms and the
// service's verdict come with the event.
VelkResult RoomHelper::AsyncGetUserRoomList(const VelkString& user_data) {
  RoomOutside outside = CurrentRoomOutside();
  RoomCall ids(outside);
  if (ids.game_id() == 0 || ids.user_id() == 0) {
    VELK_LOGF_TRACE(
        "[RoomHelper::AsyncGetUserRoomList] gameid or userid "
        "error!");
    return kFailure;
  }
  if (outside.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  RoomOutside::Task task = [outside, user_data] {
    DoGetUserRoomList(outside, user_data);
  };
  // No owner is needed, since the task works on no room and holds its own copies of the hooks and
  // user data.
  outside.post(std::move(task), nullptr);
  return kSuccess;
}

void RoomHelper::OnVelkEvent(int32_t event_id, EventBase* event) {
  VELK_LOGF_TRACE("[RoomHelper::OnVelkEvent] receive event:%lu",
                  static_cast<unsigned long>(event_id));
  if (event_id != kVelkEventUpdateIMChannelState || event == nullptr) {
    VELK_LOGF_TRACE("[RoomHelper::OnVelkEvent] can not process event!");
    return;
  }
  // The cast is unchecked and rests on the test of the event id above; another event type must not
  // reach this line.
  const auto* update =
      static_cast<const velk_event::VelkUpdateIMChannelState*>(event);
  VELK_LOGF_TRACE(
      "[RoomHelper::OnVelkEvent] VelkUpdateIMChannelState,"
      "game_id: %llu, state: %d",
      Ull(update->channel_game_id), static_cast<int>(update->state));
  // News about another game's channel must not change the flags, or it could end this game's wait
  // for its own channel.
  if (update->channel_game_id !=
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId)) {
    return;
  }
  if (update->state == 1) {
    VELK_LOGF_TRACE("[RoomHelper::OnVelkEvent] im channel is enable now.");
    im_channel_enabled_ = true;
  } else if (update->state == 0) {
    VELK_LOGF_ERROR("[RoomHelper::OnVelkEvent] im channel is disable now.");
    im_channel_enabled_ = false;
  }
  // An answer ends the wait whatever its state. After state 1 Init returns early because the
  // channel is enabled; after state 0 both flags are false and the next Init asks again. Another
  // value leaves im_channel_enabled_ as it was.
  im_channel_creating_ = false;
}

}  // namespace velk
