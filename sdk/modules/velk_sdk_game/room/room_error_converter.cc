/*
 * Turns the room service's codes into the game's results: one unbroken block by offset, two later
 * codes by name, and everything else as kFailure.
 */
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"

namespace velk {
namespace {

constexpr uint32_t kFirstMappedCode = 2040001;     // request invalid data
constexpr uint32_t kLastContiguousCode = 2040024;  // retry
constexpr uint32_t kPasswordIncorrectCode = 2040025;
constexpr uint32_t kRoomNotJoinableCode = 2040026;

}  // namespace

VelkResult RoomErrorConverter::ConvertRoomServerError(
    uint32_t server_code) const {
  if (server_code == 0) return kSuccess;
  if (server_code >= kFirstMappedCode && server_code <= kLastContiguousCode) {
    // Code 2040010 is 9 past the first, so it becomes the result 9 places after
    // kErrorRoomServerRequestInvalidData. This holds only while both lists keep the same order
    // without gaps.
    return static_cast<VelkResult>(kErrorRoomServerRequestInvalidData +
                                   (server_code - kFirstMappedCode));
  }
  // These two were added to the service after 3029 and 3030 were taken.
  if (server_code == kPasswordIncorrectCode) {
    return kErrorRoomServerPasswordIncorrect;
  }
  if (server_code == kRoomNotJoinableCode) {
    return kErrorRoomServerRoomIsNotJoinable;
  }
  return kFailure;
}

VelkResult RoomErrorConverter::ConvertZoneServerError(
    uint32_t server_code) const {
  return ConvertRoomServerError(server_code);
}

const RoomErrorConverter& RoomErrorConverterInstance() {
  // Initialised once even when several threads make the first call together.
  static const RoomErrorConverter converter;
  return converter;
}

}  // namespace velk
