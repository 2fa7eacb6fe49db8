/// \file
/// Room zones: the factory's zone helper lists the game's zones and pages
/// through the rooms of one zone (events 10001 and 10002 of
/// velk_room_types.h).
#ifndef VELK_SDK_PUBLIC_VELK_ZONE_H_
#define VELK_SDK_PUBLIC_VELK_ZONE_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_room_types.h"

namespace velk {

/// The zone helper: IVelkFactory::VelkZoneHelper (slot 6) answers it. The
/// game never deletes the helper. Game thread. The order of the operations
/// is the binary interface.
class IVelkZoneHelper {
 public:
  /// Lists the game's zones.
  /// Answered by event 10001 kVelkEventRoomZoneListResult
  /// (velk_event::ZoneInfoList). Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncGetZoneList(const VelkString& user_data) = 0;
  /// One page of the zone's rooms, indexes `start_index` to `end_index`; the
  /// room service sorts and filters them.
  /// Answered by event 10002 kVelkEventRoomListResult
  /// (velk_event::RoomInfoList). Results: 0 posted; kErrorInvalidParam (2)
  /// for an end index above 2,147,483,647; kResultOfflineMode (8).
  virtual VelkResult AsyncGetRoomListInZone(
      VelkID zone_id, uint32_t start_index, uint32_t end_index,
      const VelkArray<RoomInfoListSorter>& sorters,
      const VelkArray<RoomInfoListFilter>& filters,
      const VelkString& user_data) = 0;

 protected:
  /// The game never deletes the helper.
  ~IVelkZoneHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ZONE_H_
