// How a game's room-list query (a zone, a window of indexes, sorters and
// filters) becomes the room service's request. The server sorts and filters;
// here the query is only checked and translated, on the game's thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_LIST_REQUEST_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_LIST_REQUEST_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/public/velk_room_types.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {

inline constexpr uint32_t kMaxRoomListSorters = 50;
inline constexpr uint32_t kMaxRoomListFilters = 50;
inline constexpr size_t kMaxRoomListKeyLength = 256;

struct RoomListQuery {
  uint64_t game_id = 0;
  VelkID zone_id;
  uint32_t start_index = 0;
  uint32_t end_index = 0;
  const VelkArray<RoomInfoListSorter>* sorters = nullptr;
  const VelkArray<RoomInfoListFilter>* filters = nullptr;
};

// kSuccess with `*request` filled (all but its stamp), or kErrorInvalidParam
// after logging why; `*request` is then unspecified and must not be sent.
// Stateless; any thread.
VelkResult BuildRoomListRequest(const RoomListQuery& query,
                                QueryRoomListRequest* request);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_LIST_REQUEST_H_
