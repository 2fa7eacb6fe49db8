// The one place where the room service's result codes become the room family
// of results that the game sees (3005 to 3032); no server code reaches the
// game unconverted.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_ERROR_CONVERTER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_ERROR_CONVERTER_H_

#include <cstdint>

#include "sdk/common/velk_result.h"

namespace velk {

// Stateless; any thread.
class RoomErrorConverter {
 public:
  // 0 stays 0; the room server's block becomes the room family; any other
  // code, the block's own base 2040000 included, becomes kFailure.
  VelkResult ConvertRoomServerError(uint32_t server_code) const;
  // The zone helper's name for the same conversion.
  VelkResult ConvertZoneServerError(uint32_t server_code) const;
};

// The one converter, made on first use.
const RoomErrorConverter& RoomErrorConverterInstance();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_ERROR_CONVERTER_H_
