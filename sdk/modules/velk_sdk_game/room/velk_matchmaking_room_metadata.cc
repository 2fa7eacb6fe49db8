// The room object's room data and member data: reads from the local copy,
// single writes that update it once the service took them, and batch reads,
// writes and deletes whose outcome only their events carry.
#include <cstring>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/room_impl_support.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

using room_impl::Converted;
using room_impl::Fire;
using room_impl::Ull;
using Lock = std::lock_guard<std::recursive_mutex>;

// Every batch carries 1 to this many keys or pairs.
constexpr uint32_t kMaxBatchEntries = 50;

bool BatchSizeRefused(const char* entry, uint32_t size) {
  // Zero is refused as well as anything above the limit, and both end in the same log line: sizes
  // 1 and 50 pass, while 0 and 51 return true. A true result means the caller must stop before
  // posting its task.
  if (size != 0 && size <= kMaxBatchEntries) return false;
  VELK_LOGF_ERROR("[Room]%s, too many key-value pairs!", entry);
  return true;
}

// The keys of a batch read or delete, each logged under `task`.
void AddKeys(const char* task, const VelkArray<VelkString>& keys,
             google::protobuf::RepeatedPtrField<std::string>* out) {
  for (uint32_t i = 0; i < keys.size(); ++i) {
    // Keys are added in the order given, and a key listed twice is sent twice. Neither the get nor
    // the delete path removes duplicates.
    out->Add(keys.Item(i).c_str());
    VELK_LOGF_TRACE("[Room]%s, index=%u, key=%s", task, i,
                    keys.Item(i).c_str());
  }
}

// Exact bytes: case matters and nothing is trimmed.
bool SameKey(const VelkString& a, const VelkString& b) {
  // Both keys are compared up to their first zero byte, which is also the extent c_str() hands to
  // the requests. "Map" and "map" are therefore two different keys here.
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

// The first reserved key of the batch, or null. The single setters refuse
// such keys; a batch that carried one would let a game write what the SDK
// keeps for itself.
const VelkKeyValue* ReservedKeyOf(const VelkArray<VelkKeyValue>& pairs) {
  for (uint32_t i = 0; i < pairs.size(); ++i) {
    // The returned pointer points into `pairs`, so it is good only while that array lives and
    // stays unchanged. The callers use it at once to log the key. One reserved key is enough to
    // refuse the whole batch.
    if (!IsUserKeyAllowed(pairs.Item(i).key.c_str())) return &pairs.Item(i);
  }
  return nullptr;
}

// Gives every entry of `key` the value; appends the pair when none matched.
void StorePair(VelkArray<VelkKeyValue>* pairs, const VelkString& key,
               const VelkString& value) {
  // All matches are updated rather than just the first, so duplicates cannot end up with different
  // values. With a=1, b=2, a=3, storing a=9 leaves a=9, b=2, a=9, and storing c=4 instead appends
  // a fourth pair. The caller must hold data_lock_ when the array belongs to the room's shared
  // state.
  bool matched = false;
  for (uint32_t i = 0; i < pairs->size(); ++i) {
    if (SameKey(pairs->Item(i).key, key)) {
      pairs->Item(i).value = value;
      matched = true;
    }
  }
  if (!matched) pairs->push_back(VelkKeyValue{key, value});
}

uint64_t CurrentUserId() {
  // The id is looked up on each call and not cached here, so a check compares against the id
  // CommonInfo holds at that moment.
  return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}

}  // namespace

// --- Room data -----------------------------------------------------------

template <typename Request>
void Room::Impl::FillRoomKeysRequest(RoomCall& call, const char* task,
                                     const VelkArray<VelkString>& keys,
                                     Request* request) {
  // The batch read and the batch delete share this because both request types have the same
  // room_key and stamp fields. The member requests name their key field differently and so fill
  // themselves in.
  FillIds(call, request);
  AddKeys(task, keys, request->mutable_room_key());
  call.Stamp(request->mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]%s, req=%s", task, MessageLogText(*request).c_str());
}

// Returns the first pair whose key matches. When the key is absent the result is false and *value
// keeps what the caller had in it, so an empty stored value can be told from a missing one by the
// return value.
bool Room::Impl::GetRoomMetadata(const VelkString& key, VelkString* value) {
  VELK_LOGF_TRACE("[Room]GetRoomMetadata, key = [%s]", key.c_str());
  if (value == nullptr) {
    VELK_LOGF_ERROR("[Room]GetRoomMetadata, input param is invalid");
    return false;
  }
  // The lock has to cover the search and the copy into *value, because `pair` is a reference into
  // room_info_ that a setter on another thread could change or move.
  Lock hold(data_lock_);
  for (uint32_t i = 0; i < room_info_.room_kvs.size(); ++i) {
    const VelkKeyValue& pair = room_info_.room_kvs.Item(i);
    if (SameKey(pair.key, key)) {
      *value = pair.value;
      VELK_LOGF_TRACE("[Room]GetRoomMetadata, key = [%s], value = [%s]",
                      key.c_str(), value->c_str());
      return true;
    }
  }
  return false;
}

// Checks run from local to remote: ownership, then the key, then the service call. False covers a
// local refusal, a failed call and a refusal by the service alike, and in all three cases this
// method leaves the local copy as it was.
bool Room::Impl::SetRoomMetadata(const VelkString& key,
                                 const VelkString& value) {
  VELK_LOGF_TRACE("[Room]SetRoomMetadata, key = [%s], value = [%s]",
                  key.c_str(), value.c_str());
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR("[Room]SetRoomMetadata, not owner cannot set room data");
    return false;
  }
  if (!IsUserKeyAllowed(key.c_str())) {
    VELK_LOGF_ERROR("[Room]SetRoomMetadata, key cannot start with velk_");
    return false;
  }
  RoomCall call(outside_);
  SetRoomDataRequest request;
  FillIds(call, &request);
  request.set_room_key(key.c_str());
  request.set_room_value(value.c_str());
  // Both single setters pass true here, while the batch requests pass false. Keep that difference
  // when copying one kind of request from the other.
  call.Stamp(request.mutable_stamp(), true);
  VELK_LOGF_TRACE("[Room]SetRoomMetadata, roomid=%llu, key=%s, val=%s",
                  Ull(request.room_id()), key.c_str(), value.c_str());
  VELK_LOGF_TRACE("[Room]SetRoomMetadata, stamp=%s", call.guid().c_str());
  SetRoomDataResponse response;
  // Two outcomes are kept apart: Call returning false means there is no response to read, while a
  // nonzero result() further down means the service answered but did not accept the write.
  if (!call.Call("RoomServer.SetRoomData", request, &response)) {
    VELK_LOGF_TRACE("[Room]SetRoomMetadata, invoke fail %d, req: %s",
                    call.failure_code(), MessageLogText(request).c_str());
    return false;
  }
  VELK_LOGF_TRACE("[Room]SetRoomMetadata, req: %s, rsp: %s",
                  MessageLogText(request).c_str(),
                  MessageLogText(response).c_str());
  if (response.result() != 0) return false;
  // The lock is taken only now, so this method does not block readers of the local copy while it
  // waits for the service. StorePair searches the array afresh, which matters because room_info_
  // may have changed during the call.
  Lock hold(data_lock_);
  StorePair(&room_info_.room_kvs, key, value);
  return true;
}

// kSuccess means no more than that the task was posted. A caller who is not the owner gets
// kFailure, and a bad size or reserved key gives kErrorInvalidParam; after any of these refusals
// no event follows, so the game must check the return value before waiting for one.
VelkResult Room::Impl::AsyncSetRoomMetadata(
    const VelkArray<VelkKeyValue>& key_values, const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncSetRoomMetadata, user_data = [%s]",
                  user_data.c_str());
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR(
        "[Room]AsyncSetRoomMetadata, not owner cannot set room data");
    return kFailure;
  }
  if (BatchSizeRefused("AsyncSetRoomMetadata", key_values.size())) {
    return kErrorInvalidParam;
  }
  if (const VelkKeyValue* reserved = ReservedKeyOf(key_values)) {
    VELK_LOGF_ERROR(
        "[Room]AsyncSetRoomMetadata, key cannot start with velk_, key = [%s]",
        reserved->key.c_str());
    return kErrorInvalidParam;
  }
  // The pairs and user_data are captured by value because the parameters are references that may
  // be gone when the task runs. `this` is captured as a plain pointer, so the Impl must still
  // exist at that point.
  PostTask([this, key_values, user_data] {
    DoSetRoomMetadata(key_values, user_data);
  });
  return kSuccess;
}

// Sends the batch and reports through one event, whether or not the call worked. It does not write
// to room_info_, so a success event alone does not mean that GetRoomMetadata already returns the
// new values.
void Room::Impl::DoSetRoomMetadata(const VelkArray<VelkKeyValue>& key_values,
                                   const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoSetRoomMetadata, size = [%u], user_data = [%s]",
                  key_values.size(), user_data.c_str());
  RoomCall call(outside_);
  BatchSetRoomDataRequest request;
  FillIds(call, &request);
  for (uint32_t i = 0; i < key_values.size(); ++i) {
    BatchRoomValue* entry = request.add_batch_value();
    // Each entry repeats the game, zone and room ids of the request. They are read back from the
    // request itself, so FillIds has to run before this loop or the entries would carry unset ids.
    entry->set_game_id(request.game_id());
    entry->set_zone_id(request.zone_id());
    entry->set_room_id(request.room_id());
    entry->set_room_key(key_values.Item(i).key.c_str());
    entry->set_room_value(key_values.Item(i).value.c_str());
    VELK_LOGF_TRACE("[Room]DoSetRoomMetadata, roomid=%llu, key=%s, val=%s",
                    Ull(request.room_id()), entry->room_key().c_str(),
                    entry->room_value().c_str());
  }
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoSetRoomMetadata, req=%s",
                  MessageLogText(request).c_str());

  auto* event = new velk_event::SetRoomMetadataInfo();
  // Failure is set in advance and replaced only when a response arrives. The branch for a failed
  // call can then just log, and the event still goes out with a definite result.
  event->result = kFailure;
  BatchSetRoomDataResponse response;
  if (call.Call("RoomServer.BatchSetRoomData", request, &response)) {
    event->result = Converted(response.result());
    VELK_LOGF_TRACE("[Room]DoSetRoomMetadata, received, req=%s, rsp=%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
  } else {
    VELK_LOGF_ERROR("[Room]DoSetRoomMetadata, invoke fail %d, req=%s",
                    call.failure_code(), MessageLogText(request).c_str());
  }
  // The room id comes from the request and not from the room's current state, so the event names
  // the room the request was made for. user_data is handed back as given, which lets the game
  // match the event to its call.
  event->room_id = request.room_id();
  event->user_data = user_data;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  // The event was created with new and is passed on here. Nothing in this method deletes it or
  // reads it afterwards, and code added later should not touch it after this line either.
  Fire(event);
}

// Reading needs no ownership, unlike setting or clearing, and the keys are not checked for the
// reserved prefix. Only the batch size can make this return an error.
VelkResult Room::Impl::AsyncGetRoomMetadata(const VelkArray<VelkString>& keys,
                                            const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncGetRoomMetadata, user_data = [%s]",
                  user_data.c_str());
  if (BatchSizeRefused("AsyncGetRoomMetadata", keys.size())) {
    return kErrorInvalidParam;
  }
  PostTask([this, keys, user_data] { DoGetRoomMetadata(keys, user_data); });
  return kSuccess;
}

// Fetches the values from the service and delivers them in the event alone. The local copy that
// GetRoomMetadata searches is neither consulted nor refreshed.
void Room::Impl::DoGetRoomMetadata(const VelkArray<VelkString>& keys,
                                   const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoGetRoomMetadata, size = [%u], user_data = [%s]",
                  keys.size(), user_data.c_str());
  RoomCall call(outside_);
  BatchGetRoomDataRequest request;
  FillRoomKeysRequest(call, "DoGetRoomMetadata", keys, &request);

  auto* event = new velk_event::GetRoomMetadataInfo();
  event->user_data = user_data;
  BatchGetRoomDataResponse response;
  if (!call.Call("RoomServer.BatchGetRoomData", request, &response)) {
    event->result = kFailure;
    VELK_LOGF_ERROR("[Room]DoGetRoomMetadata, fail %d, req: %s",
                    call.failure_code(), MessageLogText(request).c_str());
  } else {
    // An empty key_value list has several causes: a failed call, a refused read, or an accepted
    // read that returned no entries. The event's result is what separates the last case from the
    // others.
    event->result = Converted(response.result());
    event->room_id = request.room_id();
    // A refused read carries no values the game could trust.
    if (response.result() == 0) {
      // Entries are passed on in the order of the response and are not matched against the
      // requested keys. A receiver should look a value up by its key, not by the position of that
      // key in the request.
      for (const BatchRoomValue& entry : response.room_value_list()) {
        event->key_value.push_back(VelkKeyValue{RoomText(entry.room_key()),
                                                RoomText(entry.room_value())});
        VELK_LOGF_TRACE("[Room]DoGetRoomMetadata, key=%s, val=%s",
                        entry.room_key().c_str(), entry.room_value().c_str());
      }
    }
    // size() is cast to int because the %d in a printf-style format needs exactly that type. A
    // nonzero ret is logged with size 0, since the loop above was skipped.
    VELK_LOGF_TRACE("[Room]DoGetRoomMetadata, ret=%u, roomid=%llu, size=%d",
                    response.result(), Ull(event->room_id),
                    static_cast<int>(event->key_value.size()));
    VELK_LOGF_TRACE("[Room]DoGetRoomMetadata, req:%s, rsp:%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
  }
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  Fire(event);
}

VelkResult Room::Impl::AsyncClearRoomMetadata(const VelkArray<VelkString>& keys,
                                              const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncClearRoomMetadata, user_data = [%s]",
                  user_data.c_str());
  // Ownership is tested before the size, so a caller who is not the owner gets kFailure even for
  // an empty or oversized batch.
  if (!GetIsOwner()) {
    VELK_LOGF_ERROR(
        "[Room]AsyncClearRoomMetadata, not owner cannot set room data");
    return kFailure;
  }
  if (BatchSizeRefused("AsyncClearRoomMetadata", keys.size())) {
    return kErrorInvalidParam;
  }
  PostTask([this, keys, user_data] { DoClearRoomMetadata(keys, user_data); });
  return kSuccess;
}

// Deletes the keys at the service only. Pairs already held in room_info_ are not removed here, so
// GetRoomMetadata can still find a cleared key until the local copy is updated by other means.
void Room::Impl::DoClearRoomMetadata(const VelkArray<VelkString>& keys,
                                     const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoClearRoomMetadata, size = [%u], user_data = [%s]",
                  keys.size(), user_data.c_str());
  RoomCall call(outside_);
  BatchDelRoomDataRequest request;
  FillRoomKeysRequest(call, "DoClearRoomMetadata", keys, &request);

  auto* event = new velk_event::ClearRoomMetadataInfo();
  event->result = kFailure;
  BatchDelRoomDataResponse response;
  if (call.Call("RoomServer.BatchDelRoomData", request, &response)) {
    event->result = Converted(response.result());
    VELK_LOGF_TRACE("[Room]DoClearRoomMetadata, req:%s, rsp:%s",
                    MessageLogText(request).c_str(),
                    MessageLogText(response).c_str());
  } else {
    VELK_LOGF_ERROR("[Room]DoClearRoomMetadata, invoke fail %d, req:%s",
                    call.failure_code(), MessageLogText(request).c_str());
  }
  // Unlike the other data events, this one names no player or game.
  event->room_id = request.room_id();
  event->user_data = user_data;
  Fire(event);
}

// --- Member data -----------------------------------------------------------

bool Room::Impl::GetMemberMetadata(const VelkID& member_id,
                                   const VelkString& key, VelkString* value) {
  VELK_LOGF_TRACE("[Room]GetMemberMetadata, member_id:%llu, key:%s",
                  Ull(member_id.id), key.c_str());
  // A null output is refused without a log line, before the lock is taken.
  if (value == nullptr) return false;
  bool found = false;
  Lock hold(data_lock_);
  for (const MemberMetaInfo& member : members_) {
    // Member records are matched by id alone. An unknown member and a known member without the key
    // both end in false, with *value untouched.
    if (member.member_id.id != member_id.id) continue;
    for (uint32_t i = 0; i < member.key_values.size(); ++i) {
      if (SameKey(member.key_values.Item(i).key, key)) {
        *value = member.key_values.Item(i).value;
        VELK_LOGF_TRACE("[Room]GetMemberMetadata, id:%llu, key:%s -> value:%s",
                        Ull(member_id.id), key.c_str(), value->c_str());
        found = true;
        // This leaves the key loop but not the member loop. Within one record the first match
        // counts; if two records shared an id, the later one holding the key would overwrite
        // *value.
        break;
      }
    }
  }
  return found;
}

// Writes the current user's own data only. Being the room owner does not help here, whereas
// AsyncSetMemberMetadata lets the owner write for other members.
bool Room::Impl::SetMemberMetadata(const VelkID& member_id,
                                   const VelkString& key,
                                   const VelkString& value) {
  VELK_LOGF_TRACE("[Room]SetMemberMetadata, member_id:%llu, key:%s, value:%s",
                  Ull(member_id.id), key.c_str(), value.c_str());
  // The id is read once and kept, so the permission check and the local update after the call use
  // the same user even if the stored id changes in between.
  const uint64_t user_id = CurrentUserId();
  if (member_id.id != user_id) {
    VELK_LOGF_ERROR("[Room]SetMemberMetadata, can not set others data!");
    return false;
  }
  if (!IsUserKeyAllowed(key.c_str())) {
    VELK_LOGF_ERROR("[Room]SetMemberMetadata, key cannot start with velk_!");
    return false;
  }
  RoomCall call(outside_);
  SetRoomMemberDataRequest request;
  FillIds(call, &request);
  request.set_member_velk_id(member_id.id);
  request.set_member_key(key.c_str());
  request.set_member_value(value.c_str());
  call.Stamp(request.mutable_stamp(), true);
  VELK_LOGF_TRACE("[Room]SetMemberMetadata, req=%s",
                  MessageLogText(request).c_str());
  SetRoomMemberDataResponse response;
  if (!call.Call("RoomServer.SetRoomMemberData", request, &response)) {
    VELK_LOGF_ERROR("[Room]SetMemberMetadata, invoke fail %d, req=%s",
                    call.failure_code(), MessageLogText(request).c_str());
    return false;
  }
  VELK_LOGF_TRACE("[Room]SetMemberMetadata, rsp=%s",
                  MessageLogText(response).c_str());
  // An answered but refused write stops here, before members_ is touched, so the local copy does
  // not show a value the service turned down.
  if (response.result() != 0) return false;
  Lock hold(data_lock_);
  // Members are searched after the call because the list may have changed while it ran. If the
  // user has no record in members_, nothing is stored locally and the method still returns true,
  // since the service did accept the write.
  for (MemberMetaInfo& member : members_) {
    if (member.member_id.id == user_id) {
      StorePair(&member.key_values, key, value);
    }
  }
  return true;
}

VelkResult Room::Impl::AsyncGetMemberMetadata(const VelkID& member_id,
                                              const VelkArray<VelkString>& keys,
                                              const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[Room]AsyncGetMemberMetadata, member_id = [%llu], user_data = [%s]",
      Ull(member_id.id), user_data.c_str());
  // A zero id gives kFailure here but kErrorInvalidParam in AsyncSetMemberMetadata. Callers that
  // branch on the exact code have to treat the two methods separately.
  if (member_id.id == 0) {
    VELK_LOGF_ERROR("[Room]AsyncGetMemberMetadata, member_id error!");
    return kFailure;
  }
  if (BatchSizeRefused("AsyncGetMemberMetadata", keys.size())) {
    return kErrorInvalidParam;
  }
  PostTask([this, member_id, keys, user_data] {
    DoGetMemberMetadata(member_id, keys, user_data);
  });
  return kSuccess;
}

// Asks the service for one member's keys and puts the answer in the event. members_ is not
// updated, so GetMemberMetadata goes on returning what it held before.
void Room::Impl::DoGetMemberMetadata(VelkID member_id,
                                     const VelkArray<VelkString>& keys,
                                     const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[Room]DoGetMemberMetadata, member_id = [%llu], size = [%u], user_data "
      "= [%s]",
      Ull(member_id.id), keys.size(), user_data.c_str());
  RoomCall call(outside_);
  BatchGetRoomMemberDataRequest request;
  FillIds(call, &request);
  request.set_member_velk_id(member_id.id);
  // The keys go through AddKeys directly because this message has member_key where
  // FillRoomKeysRequest fills room_key.
  AddKeys("DoGetMemberMetadata", keys, request.mutable_member_key());
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoGetMemberMetadata, stamp=%s", call.guid().c_str());

  auto* event = new velk_event::GetMemberMetadataInfo();
  // This result stands if the call fails. The ids and user_data are set after both branches, so
  // even a failure event tells the game which member and which request it belongs to.
  event->result = kFailure;
  BatchGetRoomMemberDataResponse response;
  if (!call.Call("RoomServer.BatchGetRoomMemberData", request, &response)) {
    VELK_LOGF_TRACE("[Room:DoGetMemberMetadata] fail");
  } else {
    event->result = Converted(response.result());
    // A refused read carries no values the game could trust.
    if (response.result() == 0) {
      for (const BatchMemberValue& entry : response.member_value_list()) {
        event->key_value.push_back(VelkKeyValue{
            RoomText(entry.member_key()), RoomText(entry.member_value())});
        VELK_LOGF_TRACE("[Room]DoGetMemberMetadata, key=%s, val=%s",
                        entry.member_key().c_str(),
                        entry.member_value().c_str());
      }
    }
    VELK_LOGF_TRACE("[Room]DoGetMemberMetadata, ret=%u, size=%d",
                    response.result(),
                    static_cast<int>(event->key_value.size()));
  }
  event->room_id = request.room_id();
  event->member_id = member_id.id;
  event->user_data = user_data;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  Fire(event);
}

VelkResult Room::Impl::AsyncSetMemberMetadata(
    const VelkID& member_id, const VelkArray<VelkKeyValue>& key_values,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[Room]AsyncSetMemberMetadata, member_id = [%llu], user_data = [%s]",
      Ull(member_id.id), user_data.c_str());
  // Zero is rejected before the id is compared with the current user, so it cannot pass as the
  // caller's own id even if CurrentUserId() returns 0.
  if (member_id.id == 0) {
    VELK_LOGF_ERROR("[Room]AsyncSetMemberMetadata, invalid member id");
    return kErrorInvalidParam;
  }
  // A user may write their own data, and the owner may write anyone's. If the current id is 5,
  // member 5 passes without asking for ownership, while member 7 passes only when GetIsOwner() is
  // true.
  if (member_id.id != CurrentUserId() && !GetIsOwner()) {
    VELK_LOGF_ERROR("[Room]AsyncSetMemberMetadata, can not set others data!");
    return kFailure;
  }
  if (BatchSizeRefused("AsyncSetMemberMetadata", key_values.size())) {
    return kErrorInvalidParam;
  }
  if (const VelkKeyValue* reserved = ReservedKeyOf(key_values)) {
    VELK_LOGF_ERROR(
        "[Room]AsyncSetMemberMetadata, key cannot start with velk_, key = "
        "[%s]",
        reserved->key.c_str());
    return kErrorInvalidParam;
  }
  PostTask([this, member_id, key_values, user_data] {
    DoSetMemberMetadata(member_id, key_values, user_data);
  });
  return kSuccess;
}

// Runs after the permission and key checks of AsyncSetMemberMetadata and does not repeat them, so
// any new caller would have to make them first. The local members_ list is left unchanged even
// when the service accepts the batch.
void Room::Impl::DoSetMemberMetadata(VelkID member_id,
                                     const VelkArray<VelkKeyValue>& key_values,
                                     const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[Room]DoSetMemberMetadata, member_id = [%llu], size = [%u], user_data "
      "= [%s]",
      Ull(member_id.id), key_values.size(), user_data.c_str());
  RoomCall call(outside_);
  BatchSetRoomMemberDataRequest request;
  FillIds(call, &request);
  request.set_member_velk_id(member_id.id);
  for (uint32_t i = 0; i < key_values.size(); ++i) {
    BatchMemberValue* entry = request.add_batch_value();
    entry->set_game_id(request.game_id());
    entry->set_zone_id(request.zone_id());
    entry->set_room_id(request.room_id());
    // The member id is set on each entry as well as on the request. All entries of a batch
    // therefore concern the same member.
    entry->set_member_velk_id(member_id.id);
    entry->set_member_key(key_values.Item(i).key.c_str());
    entry->set_member_value(key_values.Item(i).value.c_str());
    VELK_LOGF_TRACE("[Room]DoSetMemberMetadata, roomid=%llu, key=%s, val=%s",
                    Ull(request.room_id()), entry->member_key().c_str(),
                    entry->member_value().c_str());
  }
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[Room]DoSetMemberMetadata, stamp=%s", call.guid().c_str());

  auto* event = new velk_event::SetMemberMetadataInfo();
  event->result = kFailure;
  BatchSetRoomMemberDataResponse response;
  if (call.Call("RoomServer.BatchSetRoomMemberData", request, &response)) {
    event->result = Converted(response.result());
    VELK_LOGF_TRACE("[Room]DoSetMemberMetadata, receive, ret=%lu",
                    static_cast<unsigned long>(response.result()));
  } else {
    VELK_LOGF_ERROR("[Room]DoSetMemberMetadata, invoke fail");
  }
  event->room_id = request.room_id();
  event->member_id = member_id.id;
  event->user_data = user_data;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  Fire(event);
}

// --- The whole record ------------------------------------------------------

VelkResult Room::Impl::AsyncGetAllRoomData(const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]AsyncGetAllRoomData, user_data = [%s]",
                  user_data.c_str());
  // There is nothing to validate, so this returns kSuccess in every case. A failed fetch shows up
  // only in the result of the event.
  PostTask([this, user_data] { DoGetRoomAllData(user_data); });
  return kSuccess;
}

void Room::Impl::DoGetRoomAllData(const VelkString& user_data) {
  VELK_LOGF_TRACE("[Room]DoGetRoomAllData, user_data = [%s]",
                  user_data.c_str());
  // No request is sent through this object here; the fetch is left to DoOnlyGetRoomAllData. It
  // supplies the game and user ids for the event and builds the report at the end.
  RoomCall call(outside_);
  const VelkResult result = DoOnlyGetRoomAllData();
  auto* event = new velk_event::RoomAllData();
  {
    // The lock is taken after the fetch has returned and covers only the copying, so this method
    // does not hold it while fetching.
    Lock hold(data_lock_);
    if (result == kSuccess) {
      // The fetch returns just a result code, so the record is copied from room_info_. The event
      // gets its own snapshot, which later changes to the room do not alter.
      event->room_info = room_info_;
    } else {
      // After a failure only the zone and room ids are copied. The rest of the local record may be
      // out of date, and passing it on would make old data look like the answer to this request.
      event->room_info.zone_id = room_info_.zone_id;
      event->room_info.room_id = room_info_.room_id;
    }
  }
  // Both ids are copied out before Fire because the report below still needs them and the event
  // must not be read once it has been handed over.
  const uint64_t zone_id = event->room_info.zone_id;
  const uint64_t room_id = event->room_info.room_id;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  event->user_data = user_data;
  event->result = result;
  Fire(event);
  // The report is sent for failures as well as successes. The ids go in as positional values, zone
  // before room and the low part before the high part, so this order must stay as it is.
  outside_.report_qos(call.QosOf(
      RoomQosOperation::kAllData, result,
      {Low32(zone_id), High32(zone_id), Low32(room_id), High32(room_id)}));
}

}  // namespace velk
