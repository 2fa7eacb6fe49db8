// How the room service's room descriptions become the records the game
// reads: a room-list entry into a RoomInfo, a room's key/values into pairs.
// The user room list and the zone room list share this conversion.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_INFO_CONVERT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_INFO_CONVERT_H_

#include <google/protobuf/repeated_ptr_field.h>

#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_room_types.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {

// The text up to its first NUL byte: the game reads NUL-terminated texts.
VelkString RoomText(const std::string& text);

// One pair per entry, in order.
VelkArray<VelkKeyValue> RoomKeyValuesOf(
    const google::protobuf::RepeatedPtrField<BatchRoomValue>& values);
VelkArray<VelkKeyValue> MemberKeyValuesOf(
    const google::protobuf::RepeatedPtrField<BatchMemberValue>& values);

// Every field of the entry the record has a place for; the entry's game id,
// platform owner id and game-server channel id have none.
RoomInfo RoomInfoOfListItem(const RoomListItem& item);

// One record per entry, in order, appended to `*rooms`; the array grows once.
// False (nothing appended) when it cannot hold them all.
bool AppendRoomInfos(
    const google::protobuf::RepeatedPtrField<RoomListItem>& items,
    VelkArray<RoomInfo>* rooms);

// The record a full room-data reply describes; its zone and room ids stay 0
// (the reply's own are not read), `room_state` 0, and `current_members` the
// number of members it lists.
RoomInfo RoomInfoOfAllData(const GetRoomAllDataResponse& reply);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_INFO_CONVERT_H_
