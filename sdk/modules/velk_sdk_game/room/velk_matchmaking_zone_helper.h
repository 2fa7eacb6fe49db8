// The factory's zone helper: lists the game's room zones and pages through
// the rooms of one zone, sorted and filtered by the room service (events
// 10001 and 10002).
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ZONE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ZONE_HELPER_H_

#include <cstdint>

#include "sdk/public/velk_zone.h"

namespace velk {

// Holds no state. The game's thread makes the calls; each answer is built
// and fired by a task on a pool worker, on a fresh queue, so answers of
// several calls arrive in any order.
class ZoneHelper : public IVelkZoneHelper {
 public:
  // Made on first use, from any thread.
  static ZoneHelper& Instance();

  ZoneHelper(const ZoneHelper&) = delete;
  ZoneHelper& operator=(const ZoneHelper&) = delete;

  VelkResult AsyncGetZoneList(const VelkString& user_data) override;
  VelkResult AsyncGetRoomListInZone(
      VelkID zone_id, uint32_t start_index, uint32_t end_index,
      const VelkArray<RoomInfoListSorter>& sorters,
      const VelkArray<RoomInfoListFilter>& filters,
      const VelkString& user_data) override;

 private:
  ZoneHelper() = default;
  ~ZoneHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ZONE_HELPER_H_
