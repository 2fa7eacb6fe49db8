/// \file
/// Room, zone and group-chat records and the room events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_ROOM_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_ROOM_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

struct RoomOptions {
  explicit RoomOptions(uint64_t zone) : zone_id(zone) {}

  int32_t type = 2;
  uint32_t max_members = 2;
  uint64_t zone_id;
  VelkString password;
  bool enable_team_voice = true;
};

struct RoomInfoListSorter {
  int32_t property_value_type = 1;
  int32_t property_sort_type = 1;
  VelkString property_key;
  double close_to_value = 0.0;
};

struct RoomInfoListFilterKey {
  VelkString key_name;
  int32_t value_type = 1;
  int32_t comparison_type = 1;
  VelkString filter_value;
};

struct RoomInfoListFilter {
  VelkArray<RoomInfoListFilterKey> key_filters;
  VelkString room_name_contained;
  int32_t filter_password = 2;
  int32_t filter_friends_owned = 2;
  uint32_t available_slot_at_least = 0;
};

struct ZoneInfo {
  uint64_t zone_id = 0;
  uint64_t idc_id = 0;
  uint32_t country_code = 0;
  int32_t status = 1;
  VelkString name;
  VelkString description;
};

struct RoomInfo {
  uint64_t zone_id = 0;
  uint64_t room_id = 0;
  VelkID owner_id;
  int32_t room_state = 0;
  uint32_t max_members = 0;
  uint32_t current_members = 0;
  uint32_t create_time = 0;
  VelkString room_name;
  bool has_password = false;
  bool is_joinable = true;
  int32_t type = 0;
  uint64_t game_server_velk_id = 0;
  VelkArray<VelkKeyValue> room_kvs;
};

/// One chat group of the game, as the platform client reports it.
struct VelkGroupInfo {
  VelkString group_id;
  VelkString group_name;
  VelkString group_icon_url;
};

struct MemberInfo {
  uint64_t room_id = 0;
  uint64_t member_id = 0;
  uint32_t member_index = 0;
  VelkString member_name;
};

namespace velk_event {

class ZoneInfoList : public VelkEvent<kVelkEventRoomZoneListResult> {
 public:
  VelkArray<ZoneInfo> zone_info;
};

class RoomInfoList : public VelkEvent<kVelkEventRoomListResult> {
 public:
  uint64_t zone_id = 0;
  uint32_t begin_index = 0;
  uint32_t end_index = 0;
  uint32_t total_room_num_in_zone = 0;
  VelkArray<RoomInfo> room_info;
};

class RoomAllData : public VelkEvent<kVelkEventRoomGetAllDataResult> {
 public:
  RoomInfo room_info;
};

class CreateRoomInfo : public VelkEvent<kVelkEventRoomCreated> {
 public:
  uint64_t zone_id = 0;
  uint64_t room_id = 0;
};

class RoomMembersInfo : public VelkEvent<kVelkEventRoomGotRoomMembers> {
 public:
  uint64_t room_id = 0;
  uint32_t member_num = 0;
  VelkArray<MemberInfo> member_info;
};

class JoinRoomInfo : public VelkEvent<kVelkEventRoomJoinRoomResult> {
 public:
  uint64_t zone_id = 0;
  uint64_t room_id = 0;
};

class KickOffMemberInfo : public VelkEvent<kVelkEventRoomKickOffMemberResult> {
 public:
  uint64_t room_id = 0;
  uint64_t kicked_id = 0;
};

class SetRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomSetRoomMetadataResult> {
 public:
  uint64_t room_id = 0;
};

class GetRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomGetRoomMetadataResult> {
 public:
  uint64_t room_id = 0;
  VelkArray<VelkKeyValue> key_value;
};

class GetMemberMetadataInfo
    : public VelkEvent<kVelkEventRoomGetMemberMetadataResult> {
 public:
  uint64_t room_id = 0;
  uint64_t member_id = 0;
  VelkArray<VelkKeyValue> key_value;
};

class SetMemberMetadataInfo
    : public VelkEvent<kVelkEventRoomSetMemberMetadataResult> {
 public:
  uint64_t room_id = 0;
  uint64_t member_id = 0;
};

class ClearRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomClearRoomMetadataResult> {
 public:
  uint64_t room_id = 0;
};

class LeaveRoomInfo : public VelkEvent<kVelkEventRoomLeaveRoomResult> {
 public:
  uint64_t room_id = 0;
  int32_t reason = 1;
};

class UserRoomListInfo : public VelkEvent<kVelkEventRoomGetUserRoomListResult> {
 public:
  VelkArray<RoomInfo> room_info;
};

class NotifyMetadataChange
    : public VelkEvent<kVelkEventRoomNotifyMetadataChanged> {
 public:
  uint64_t room_id = 0;
  uint64_t changer_id = 0;
};

class NotifyRoomMemberChange
    : public VelkEvent<kVelkEventRoomNotifyMemberChanged> {
 public:
  uint64_t room_id = 0;
  uint64_t changer_id = 0;
  uint64_t id_for_making_change = 0;
  int32_t state_change = 1;
};

class NotifyRoomMemberKicked
    : public VelkEvent<kVelkEventRoomNotifyMemberkicked> {
 public:
  uint64_t room_id = 0;
  uint64_t id_for_making_kick = 0;
  uint64_t kicked_id = 0;
  int32_t due_to_kicker_lost_connect = 0;
};

class NotifyRoomDestroy : public VelkEvent<kVelkEventRoomNotifyRoomDestroyed> {
 public:
  uint64_t room_id = 0;
};

class NotifyRoomOwnerChange
    : public VelkEvent<kVelkEventRoomNotifyRoomOwnerChanged> {
 public:
  uint64_t room_id = 0;
  uint64_t old_owner_id = 0;
  uint64_t new_owner_id = 0;
  int32_t reason = 1;
};

/// A packet another member sent; `data_buf` holds the `data_len` bytes and one
/// zero byte after them.
class RoomDataReceived
    : public VelkEvent<kVelkEventRoomNotifyRoomDataReceived> {
 public:
  VelkID remote_peer;
  uint32_t message_type = 0;
  uint32_t data_len = 0;
  VelkString data_buf;
};

class NotifyRoomGameServerChange
    : public VelkEvent<kVelkEventRoomNotifyRoomGameServerChanged> {
 public:
  uint64_t room_id = 0;
  uint64_t game_server_velk_id = 0;
  uint64_t game_server_channel_id = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ROOM_TYPES_H_
