// The room IM channel; see velk_im_msg.h.
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

#include <google/protobuf/stubs/strutil.h>

#include <cstring>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

// Notices: the room channel's state and the room notices it passes on.
const NoticeIds kNotices{
    kVelkEventUpdateIMChannelState, kVelkEventRoomDataUpdate,
    kVelkEventRoomChatUpdate,       kVelkEventRoomKicked,
    kVelkEventRoomDestory,          kVelkEventRoomNotify,
    kVelkEventRoomOwnerUpdate,      kVelkEventRoomGameServerUpdate};

using ull = unsigned long long;

// Takes an event its caller allocated with new. Callers neither free it nor touch it afterwards,
// which is why each of them writes its trace line before calling this.
void Fire(int32_t event_id, EventBase* event) {
  CallbackMgr::Instance().FireEvent(event_id, event);
}

// Carries over the result, the room and the member; the part's callback field has no place in the
// event and is left behind.
void FireDataUpdate(const RoomDataUpdate& part) {
  auto* event = new velk_event::VelkRoomDataUpdate();
  event->update_result = part.result();
  event->room_id = part.roomid();
  event->changer_id = part.member_velk_id();
  VELK_LOGF_TRACE(
      "[VelkIMMsg]RecvIMMsg, has_room_data_update, result = [%u], room_id = "
      "[%llu], channged_peer = [%llu]",
      event->update_result, static_cast<ull>(event->room_id),
      static_cast<ull>(event->changer_id));
  Fire(kVelkEventRoomDataUpdate, event);
}

// Two ids travel here and must not be swapped: changer_id is the member whose state changed
// (velk_id_changed), id_for_making_change the one who caused it.
void FireChatUpdate(const RoomChatUpdate& part) {
  auto* event = new velk_event::VelkRoomChatUpdate();
  event->room_id = part.roomid();
  event->changer_id = part.velk_id_changed();
  event->id_for_making_change = part.velk_id_making_change();
  event->state_change = part.chat_member_state_change();
  VELK_LOGF_TRACE(
      "[VelkIMMsg]RecvIMMsg, has_room_chat_update, room_id = [%llu], "
      "channged_peer = [%llu], make_channge_peer = [%llu], state_channged = "
      "[%u]",
      static_cast<ull>(event->room_id), static_cast<ull>(event->changer_id),
      static_cast<ull>(event->id_for_making_change), event->state_change);
  Fire(kVelkEventRoomChatUpdate, event);
}

void FireKick(const RoomKick& part) {
  auto* event = new velk_event::VelkRoomKicked();
  event->room_id = part.roomid();
  event->id_for_making_kick = part.admin_velk_id();
  event->kicked_id = part.kicked_velk_id();
  // Any non-zero value means a lost connection; its low byte alone would
  // turn 256 into "kicked on purpose".
  event->due_to_kicker_lost_connect = part.kicked_due_to_disconnect() != 0;
  // Logs the raw disconnect number, since the event keeps only zero or non-zero: for 256 the line
  // shows 256 while the event holds 1.
  VELK_LOGF_TRACE(
      "[VelkIMMsg]RecvIMMsg, has_room_kick, room_id = [%llu], admin_peer = "
      "[%llu], kicked_peer = [%llu], kicked_due_to_disconnect = [%u]",
      static_cast<ull>(event->room_id),
      static_cast<ull>(event->id_for_making_kick),
      static_cast<ull>(event->kicked_id), part.kicked_due_to_disconnect());
  Fire(kVelkEventRoomKicked, event);
}

// A part that is present but empty still fires, with room id 0, because an unset protobuf number
// reads as zero.
void FireDestroy(const RoomDestroy& part) {
  auto* event = new velk_event::VelkRoomDestory();
  event->room_id = part.roomid();
  VELK_LOGF_TRACE("[VelkIMMsg]RecvIMMsg, has_room_destroy, room_id = [%llu]",
                  static_cast<ull>(event->room_id));
  Fire(kVelkEventRoomDestory, event);
}

// The one room event here that is filled without a room id; listeners get only the text.
void FireNotify(const RoomNotify& part) {
  auto* event = new velk_event::VelkRoomNotify();
  const std::string& text = part.notify_message();
  // Text ends at its first zero byte; one that does not fit with its
  // terminator arrives empty rather than cut.
  size_t length = strnlen(text.data(), text.size());
  // The strict comparison keeps one byte for the terminator, which memcpy does not write: it comes
  // from the buffer being zeroed when the event is constructed. With a size of 1024, a text of
  // 1023 bytes is copied whole, while one of 1024 skips the copy and leaves the buffer empty.
  if (length < kVelkRoomNotifyTextSize) {
    std::memcpy(event->notify_msg, text.data(), length);
  }
  // Escaped because the text comes from outside and could hold line breaks or control bytes that
  // would garble the log. It prints the event's buffer, so a notice that was too long shows as
  // empty here too.
  VELK_LOGF_TRACE("[VelkIMMsg]RecvIMMsg, has_room_notify, notify_msg = [%s]",
                  google::protobuf::CEscape(event->notify_msg).c_str());
  Fire(kVelkEventRoomNotify, event);
}

void FireOwnerUpdate(const RoomOwnerUpdate& part) {
  auto* event = new velk_event::VelkRoomOwnerUpdate();
  event->room_id = part.roomid();
  event->old_owner_id = part.old_owner_velk_id();
  event->new_owner_id = part.new_owner_velk_id();
  // A missing or undeclared reason does not arrive as 0 or as the number sent: the parsed message
  // answers with the enum's default, so both an empty part and a reason of 7 give 1.
  event->reason = static_cast<uint32_t>(part.reason());
  VELK_LOGF_TRACE(
      "[VelkIMMsg]RecvIMMsg, has_room_owner_update, roomid = [%llu],"
      "old_owner_id = [%llu], new_owner_id = [%llu], reason = [%u]",
      static_cast<ull>(event->room_id), static_cast<ull>(event->old_owner_id),
      static_cast<ull>(event->new_owner_id), event->reason);
  Fire(kVelkEventRoomOwnerUpdate, event);
}

void FireGameServerUpdate(const RoomSetGameServer& part) {
  auto* event = new velk_event::VelkRoomGameServerUpdate();
  event->room_id = part.roomid();
  event->game_server_velk_id = part.game_server_id();
  event->game_server_channel_id = part.game_server_channel_id();
  VELK_LOGF_TRACE(
      "[VelkIMMsg]RecvIMMsg, has_room_set_game_server, roomid = [%llu],"
      "game_server_velk_id = [%llu], game_server_channel_id = [%llu]",
      static_cast<ull>(event->room_id),
      static_cast<ull>(event->game_server_velk_id),
      static_cast<ull>(event->game_server_channel_id));
  Fire(kVelkEventRoomGameServerUpdate, event);
}

}  // namespace

VelkIMMsg& VelkIMMsg::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkIMMsg* const instance = new VelkIMMsg;
  return *instance;
}

// Only sends the request and does not wait. The platform's answer comes later as a channel state,
// which UpdateIMChannelState turns into an event.
bool VelkIMMsg::CreatIMChannel() {
  uint64_t game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  // The cast drops the high half before the addition, and the unsigned sum wraps by definition.
  // Game id 3000000000 gives 4500000000 - 4294967296 = 205032704.
  uint32_t pipe_id = static_cast<uint32_t>(game_id) + kVelkIMPipeIdBase;
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(pipe_id)) {
    VELK_LOGF_ERROR("[VelkIMMsg]CreatIMChannel, pipe[%u] is not available",
                    pipe_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkIMMsg]CreatIMChannel, pipe_id = [%u]", pipe_id);
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CREATE_IM_CHANNEL_REQUEST);
  // The message carries the full 64-bit game id, unlike the pipe id, which keeps only its low
  // half.
  message.mutable_create_im_channel_request()->set_game_id(game_id);
  if (!pipes.SendPackage(pipe_id, &message)) {
    VELK_LOG_ERROR("[VelkIMMsg]CreatIMChannel, send pipe data failed");
    return false;
  }
  return true;
}

// Passes game id and state on unchecked, so a listener must itself compare the game id with its
// own.
void VelkIMMsg::UpdateIMChannelState(const ChannelState& state) {
  VELK_LOGF_TRACE("[VelkIMMsg]UpdateIMChannelState, state = [%u]", state.state);
  auto* event = new velk_event::VelkUpdateIMChannelState();
  event->channel_game_id = state.game_id;
  event->state = state.state;
  Fire(kVelkEventUpdateIMChannelState, event);
}

void VelkIMMsg::RecvIMMsg(const std::string& msg) {
  MsgBody body;
  // The whole message is parsed before the first event fires. One that is cut in its second part
  // therefore yields no event at all, not even for the complete first part. An empty string does
  // parse and simply has no parts.
  if (!body.ParseFromString(msg)) {
    VELK_LOGF_TRACE("[VelkIMMsg]RecvIMMsg, msg length = [%zu]", msg.size());
    VELK_LOG_ERROR("[VelkIMMsg]RecvIMMsg, parse from sting failed");
    return;
  }
  // The text form, not the bytes: it leaves out what the schema does not
  // name and masks secret fields.
  VELK_LOGF_TRACE("[VelkIMMsg]RecvIMMsg, msg length = [%zu], msg = [%s]",
                  msg.size(), MessageLogText(body).c_str());
  // The order of these tests sets the order of firing, whatever order the parts had in the bytes.
  // A part that occurs twice was already merged by the parser, later values winning, so it fires
  // once. Presence is tested rather than content, so an empty part counts as present.
  if (body.has_room_data_update()) FireDataUpdate(body.room_data_update());
  if (body.has_room_chat_update()) FireChatUpdate(body.room_chat_update());
  if (body.has_room_kick()) FireKick(body.room_kick());
  if (body.has_room_destroy()) FireDestroy(body.room_destroy());
  if (body.has_room_notify()) FireNotify(body.room_notify());
  if (body.has_room_owner_update()) FireOwnerUpdate(body.room_owner_update());
  if (body.has_room_set_game_server()) {
    FireGameServerUpdate(body.room_set_game_server());
  }
}

}  // namespace velk
