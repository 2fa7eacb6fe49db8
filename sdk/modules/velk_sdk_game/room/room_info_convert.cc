/*
 * Copies the room service's protobuf messages field by field into the records the game reads. Both
 * key/value converters run through one template and differ only in the accessors they pass. Single
 * list entries and whole lists go through the same filler, so a field added there reaches both
 * paths. A full room-data reply is another message type and has its own mapping.
 */
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"

namespace velk {

VelkString RoomText(const std::string& text) {
  return VelkString(text.c_str());
}

namespace {

// The accessors come in as callables because the two entry types name their key and value fields
// differently. Repeated keys are kept as separate pairs, and an empty field gives an empty array.
template <typename Value, typename KeyOf, typename ValueOf>
VelkArray<VelkKeyValue> PairsOf(
    const google::protobuf::RepeatedPtrField<Value>& values, KeyOf key_of,
    ValueOf value_of) {
  VelkArray<VelkKeyValue> pairs;
  for (const Value& value : values) {
    pairs.push_back(
        VelkKeyValue{RoomText(key_of(value)), RoomText(value_of(value))});
  }
  return pairs;
}

}  // namespace

VelkArray<VelkKeyValue> RoomKeyValuesOf(
    const google::protobuf::RepeatedPtrField<BatchRoomValue>& values) {
  return PairsOf(
      values, [](const BatchRoomValue& v) { return v.room_key(); },
      [](const BatchRoomValue& v) { return v.room_value(); });
}

VelkArray<VelkKeyValue> MemberKeyValuesOf(
    const google::protobuf::RepeatedPtrField<BatchMemberValue>& values) {
  return PairsOf(
      values, [](const BatchMemberValue& v) { return v.member_key(); },
      [](const BatchMemberValue& v) { return v.member_value(); });
}

namespace {

// Into a record in place: the records of a list live in one block.
void FillRoomInfo(const RoomListItem& item, RoomInfo* info) {
  info->zone_id = item.zone_id();
  info->room_id = item.room_id();
  info->owner_id = VelkID(item.owner_velk_id());
  info->room_state = static_cast<int32_t>(item.room_status());
  info->max_members = item.max_member_num();
  info->current_members = item.cur_member_num();
  info->create_time = item.create_time();
  info->room_name = RoomText(item.room_name());
  info->has_password = item.has_password();
  info->is_joinable = item.is_joinable();
  info->type = item.room_type();
  info->game_server_velk_id = item.game_server_id();
  info->room_kvs = RoomKeyValuesOf(item.room_value());
}

}  // namespace

RoomInfo RoomInfoOfListItem(const RoomListItem& item) {
  RoomInfo info;
  FillRoomInfo(item, &info);
  return info;
}

bool AppendRoomInfos(
    const google::protobuf::RepeatedPtrField<RoomListItem>& items,
    VelkArray<RoomInfo>* rooms) {
  // Where the new records start: with 3 records held and 2 entries to add, the array grows to 5
  // and the entries fill indexes 3 and 4.
  const uint32_t first = rooms->size();
  // Added in 64 bits so that the sum cannot wrap before it is compared: 4294967295 held plus 1
  // stays 4294967296 and is refused, where a 32-bit sum would be 0.
  const uint64_t count = static_cast<uint64_t>(first) + items.size();
  if (count > UINT32_MAX || !rooms->resize(static_cast<uint32_t>(count))) {
    return false;
  }
  for (int i = 0; i < items.size(); ++i) {
    FillRoomInfo(items[i], &rooms->Item(first + static_cast<uint32_t>(i)));
  }
  return true;
}

RoomInfo RoomInfoOfAllData(const GetRoomAllDataResponse& reply) {
  RoomInfo info;
  info.owner_id = VelkID(reply.owner_velk_id());
  info.max_members = reply.max_member_num();
  // Counted from the member list, unlike a list entry, which brings its own member count.
  info.current_members = static_cast<uint32_t>(reply.room_members_size());
  info.create_time = reply.create_time();
  info.room_name = RoomText(reply.room_name());
  info.has_password = reply.has_password();
  info.is_joinable = reply.is_joinable();
  info.type = reply.room_type();
  info.game_server_velk_id = reply.game_server_id();
  info.room_kvs = RoomKeyValuesOf(reply.room_value());
  return info;
}

}  // namespace velk
