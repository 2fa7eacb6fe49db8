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

/// The order of the operations is the binary interface; the game never
/// deletes the helper.
class IVelkZoneHelper {
 public:
  virtual VelkResult AsyncGetZoneList(const VelkString& user_data) = 0;
  /// One page of the zone's rooms; the server sorts and filters them.
  virtual VelkResult AsyncGetRoomListInZone(
      VelkID zone_id, uint32_t start_index, uint32_t end_index,
      const VelkArray<RoomInfoListSorter>& sorters,
      const VelkArray<RoomInfoListFilter>& filters,
      const VelkString& user_data) = 0;

 protected:
  ~IVelkZoneHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ZONE_H_
