#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_zone_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

ZoneHelper& ZoneHelper::Instance() {
  static ZoneHelper helper;
  return helper;
}

VelkResult ZoneHelper::AsyncGetZoneList(const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult ZoneHelper::AsyncGetRoomListInZone(
    VelkID /*zone_id*/, uint32_t /*start_index*/, uint32_t /*end_index*/,
    const VelkArray<RoomInfoListSorter>& /*sorters*/,
    const VelkArray<RoomInfoListFilter>& /*filters*/,
    const VelkString& /*user_data*/) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
