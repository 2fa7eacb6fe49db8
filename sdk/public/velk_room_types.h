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

/// How a room is made (IVelkRoomHelper::CreateRoom and AsyncCreateRoom).
struct RoomOptions {
  /// Options for a room in `zone`.
  explicit RoomOptions(uint64_t zone) : zone_id(zone) {}

  int32_t type = 2;  ///< the game's own room type, kept by the service
  uint32_t max_members =
      2;                ///< the member limit (VELK_DEFAULT_MAX_ROOM_MEMBERS)
  uint64_t zone_id;     ///< the zone the room belongs to
  VelkString password;  ///< empty for a room without password
  bool enable_team_voice = true;  ///< open a voice channel named after the room
};

/// One ordering of a room list (IVelkZoneHelper::AsyncGetRoomListInZone).
struct RoomInfoListSorter {
  /// How the key's values compare: 1 text, 2 integer, 3 double.
  int32_t property_value_type = 1;
  /// 1 ascending, 2 descending, 3 nearest to `close_to_value` first.
  int32_t property_sort_type = 1;
  VelkString property_key;      ///< the room key sorted by
  double close_to_value = 0.0;  ///< the value sort type 3 measures from
};

/// One condition on a room key of a room list.
struct RoomInfoListFilterKey {
  VelkString key_name;  ///< the room key
  /// How the key's values compare: 1 text, 2 integer, 3 double.
  int32_t value_type = 1;
  /// 1 at most, 2 less than, 3 equal, 4 greater than, 5 at least, 6 not
  /// equal to `filter_value`.
  int32_t comparison_type = 1;
  VelkString filter_value;  ///< the value compared with
};

/// The conditions of a room list; every one given must hold.
struct RoomInfoListFilter {
  VelkArray<RoomInfoListFilterKey> key_filters;  ///< conditions on room keys
  VelkString room_name_contained;    ///< a text the room name holds, or empty
  int32_t filter_password = 2;       ///< 1 only rooms with a password, 2 any
  int32_t filter_friends_owned = 2;  ///< 1 only rooms friends own, 2 any
  uint32_t available_slot_at_least = 0;  ///< the fewest free places
};

/// One zone of the game (event 10001).
struct ZoneInfo {
  uint64_t zone_id = 0;       ///< the zone's id
  uint64_t idc_id = 0;        ///< the data centre the zone runs in
  uint32_t country_code = 0;  ///< the zone's country
  int32_t status = 1;         ///< the service's state of the zone
  VelkString name;            ///< the zone's name
  VelkString description;     ///< the zone's description
};

/// One room as the room service describes it.
struct RoomInfo {
  uint64_t zone_id = 0;              ///< the room's zone
  uint64_t room_id = 0;              ///< the room's id
  VelkID owner_id;                   ///< the owner
  int32_t room_state = 0;            ///< the service's state of the room
  uint32_t max_members = 0;          ///< the member limit
  uint32_t current_members = 0;      ///< the members now
  uint32_t create_time = 0;          ///< when it was made, seconds since 1970
  VelkString room_name;              ///< the room's name
  bool has_password = false;         ///< whether joining needs a password
  bool is_joinable = true;           ///< whether it takes joiners
  int32_t type = 0;                  ///< the game's own room type
  uint64_t game_server_velk_id = 0;  ///< the attached game server, or 0
  VelkArray<VelkKeyValue> room_kvs;  ///< the room's key/values
};

/// One chat group of the game, as the platform client reports it.
struct VelkGroupInfo {
  VelkString group_id;        ///< the group's id
  VelkString group_name;      ///< the group's name
  VelkString group_icon_url;  ///< the address of its icon
};

/// One member of a room (event 10004).
struct MemberInfo {
  uint64_t room_id = 0;       ///< the room
  uint64_t member_id = 0;     ///< the member's player id
  uint32_t member_index = 0;  ///< the member's place in the list
  VelkString member_name;     ///< the member's name
};

namespace velk_event {

/// Event 10001, the answer of IVelkZoneHelper::AsyncGetZoneList. The library
/// owns it; it lives until the handler returns.
class ZoneInfoList : public VelkEvent<kVelkEventRoomZoneListResult> {
 public:
  VelkArray<ZoneInfo> zone_info;  ///< the game's zones
};

/// Event 10002, the answer of IVelkZoneHelper::AsyncGetRoomListInZone. The
/// library owns it; it lives until the handler returns.
class RoomInfoList : public VelkEvent<kVelkEventRoomListResult> {
 public:
  uint64_t zone_id = 0;                 ///< the zone listed
  uint32_t begin_index = 0;             ///< the first index asked for
  uint32_t end_index = 0;               ///< the last index asked for
  uint32_t total_room_num_in_zone = 0;  ///< the rooms the filters let through
  VelkArray<RoomInfo> room_info;        ///< the page of rooms
};

/// Event 10012, the answer of IVelkRoom::AsyncGetAllRoomData. The library owns
/// it; it lives until the handler returns.
class RoomAllData : public VelkEvent<kVelkEventRoomGetAllDataResult> {
 public:
  RoomInfo room_info;  ///< the room with its key/values
};

/// Event 10003, the answer of IVelkRoomHelper::AsyncCreateRoom. The library
/// owns it; it lives until the handler returns.
class CreateRoomInfo : public VelkEvent<kVelkEventRoomCreated> {
 public:
  uint64_t zone_id = 0;  ///< the room's zone
  uint64_t room_id = 0;  ///< the new room's id
};

/// Event 10004, the answer of IVelkRoom::AsyncGetRoomMembers. The library owns
/// it; it lives until the handler returns.
class RoomMembersInfo : public VelkEvent<kVelkEventRoomGotRoomMembers> {
 public:
  uint64_t room_id = 0;               ///< the room
  uint32_t member_num = 0;            ///< how many members it has
  VelkArray<MemberInfo> member_info;  ///< the members with their names
};

/// Event 10005, the answer of IVelkRoom::AsyncJoinRoom. The library owns it; it
/// lives until the handler returns.
class JoinRoomInfo : public VelkEvent<kVelkEventRoomJoinRoomResult> {
 public:
  uint64_t zone_id = 0;  ///< the room's zone
  uint64_t room_id = 0;  ///< the room
};

/// Event 10006, the answer of IVelkRoom::AsyncKickOffMember. The library owns
/// it; it lives until the handler returns.
class KickOffMemberInfo : public VelkEvent<kVelkEventRoomKickOffMemberResult> {
 public:
  uint64_t room_id = 0;    ///< the room
  uint64_t kicked_id = 0;  ///< the member kicked
};

/// Event 10007, the answer of IVelkRoom::AsyncSetRoomMetadata. The library owns
/// it; it lives until the handler returns.
class SetRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomSetRoomMetadataResult> {
 public:
  uint64_t room_id = 0;  ///< the room
};

/// Event 10008, the answer of IVelkRoom::AsyncGetRoomMetadata. The library owns
/// it; it lives until the handler returns.
class GetRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomGetRoomMetadataResult> {
 public:
  uint64_t room_id = 0;               ///< the room
  VelkArray<VelkKeyValue> key_value;  ///< the pairs read
};

/// Event 10009, the answer of IVelkRoom::AsyncGetMemberMetadata. The library
/// owns it; it lives until the handler returns.
class GetMemberMetadataInfo
    : public VelkEvent<kVelkEventRoomGetMemberMetadataResult> {
 public:
  uint64_t room_id = 0;               ///< the room
  uint64_t member_id = 0;             ///< the member
  VelkArray<VelkKeyValue> key_value;  ///< the pairs read
};

/// Event 10010, the answer of IVelkRoom::AsyncSetMemberMetadata. The library
/// owns it; it lives until the handler returns.
class SetMemberMetadataInfo
    : public VelkEvent<kVelkEventRoomSetMemberMetadataResult> {
 public:
  uint64_t room_id = 0;    ///< the room
  uint64_t member_id = 0;  ///< the member
};

/// Event 10014, the answer of IVelkRoom::AsyncClearRoomMetadata. The library
/// owns it; it lives until the handler returns.
class ClearRoomMetadataInfo
    : public VelkEvent<kVelkEventRoomClearRoomMetadataResult> {
 public:
  uint64_t room_id = 0;  ///< the room
};

/// Event 10011, the answer of IVelkRoom::Leave. The library owns it; it lives
/// until the handler returns.
class LeaveRoomInfo : public VelkEvent<kVelkEventRoomLeaveRoomResult> {
 public:
  uint64_t room_id = 0;  ///< the room
  int32_t reason = 1;    ///< 1 left, 2 timed out, 3 kicked
};

/// Event 10013, the answer of IVelkRoomHelper::AsyncGetUserRoomList. The
/// library owns it; it lives until the handler returns.
class UserRoomListInfo : public VelkEvent<kVelkEventRoomGetUserRoomListResult> {
 public:
  VelkArray<RoomInfo> room_info;  ///< the player's rooms
};

/// Event 11001, raised by the room service's notice (no call asks for it):
/// the room's or a member's key/values changed; the handle has reloaded
/// them. The library owns it; it lives until the handler returns.
class NotifyMetadataChange
    : public VelkEvent<kVelkEventRoomNotifyMetadataChanged> {
 public:
  uint64_t room_id = 0;     ///< the room
  uint64_t changer_id = 0;  ///< who changed them
};

/// Event 11002, raised by the room service's notice (no call asks for it):
/// a member joined or left; the handle has reloaded its members. The library
/// owns it; it lives until the handler returns.
class NotifyRoomMemberChange
    : public VelkEvent<kVelkEventRoomNotifyMemberChanged> {
 public:
  uint64_t room_id = 0;               ///< the room
  uint64_t changer_id = 0;            ///< the member who joined or left
  uint64_t id_for_making_change = 0;  ///< who made the change
  int32_t state_change = 1;           ///< the service's kind of change
};

/// Event 11003, raised by the room service's notice (no call asks for it):
/// a member was kicked. The library owns it; it lives until the handler
/// returns.
class NotifyRoomMemberKicked
    : public VelkEvent<kVelkEventRoomNotifyMemberkicked> {
 public:
  uint64_t room_id = 0;                    ///< the room
  uint64_t id_for_making_kick = 0;         ///< who kicked
  uint64_t kicked_id = 0;                  ///< who was kicked
  int32_t due_to_kicker_lost_connect = 0;  ///< 1 when the connection was lost
};

/// Event 11004, raised by the room service's notice (no call asks for it):
/// the room is gone. The library owns it; it lives until the handler returns.
class NotifyRoomDestroy : public VelkEvent<kVelkEventRoomNotifyRoomDestroyed> {
 public:
  uint64_t room_id = 0;  ///< the room
};

/// Event 11005, raised by the room service's notice (no call asks for it):
/// the room has a new owner. The library owns it; it lives until the handler
/// returns.
class NotifyRoomOwnerChange
    : public VelkEvent<kVelkEventRoomNotifyRoomOwnerChanged> {
 public:
  uint64_t room_id = 0;       ///< the room
  uint64_t old_owner_id = 0;  ///< the owner before
  uint64_t new_owner_id = 0;  ///< the owner now
  int32_t reason = 1;         ///< 1 handed over, 2 the owner left
};

/// Event 11006, raised by a packet another member sent with
/// IVelkRoom::SendDataToMember; `data_buf` holds the `data_len` bytes and one
/// zero byte after them. Only members of a room the game holds a handle for
/// are heard. The library owns it; it lives until the handler returns.
class RoomDataReceived
    : public VelkEvent<kVelkEventRoomNotifyRoomDataReceived> {
 public:
  VelkID remote_peer;         ///< the sender
  uint32_t message_type = 0;  ///< the sender's message type
  uint32_t data_len = 0;      ///< the packet's length
  VelkString data_buf;        ///< the packet's bytes
};

/// Event 11007, raised by the room service's notice (no call asks for it):
/// the room's game server changed. The library owns it; it lives until the
/// handler returns.
class NotifyRoomGameServerChange
    : public VelkEvent<kVelkEventRoomNotifyRoomGameServerChanged> {
 public:
  uint64_t room_id = 0;                 ///< the room
  uint64_t game_server_velk_id = 0;     ///< the server now attached, or 0
  uint64_t game_server_channel_id = 0;  ///< the server's channel
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ROOM_TYPES_H_
