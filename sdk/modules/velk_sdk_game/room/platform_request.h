// Requests to the platform client: one envelope on the game's platform pipe
// (the low 32 bits of the game id plus 1500000000), with no wait for any
// answer. The zone-server and group-chat requests share it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_PLATFORM_REQUEST_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_PLATFORM_REQUEST_H_

#include <cstdint>

#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

// The pipe of the running game's platform client.
uint32_t GamePlatformPipeId();

// Hands `message` to the platform pipe: kSuccess when the pipe took it,
// kFailure when the pipe is down or the send failed. `method` ("[Class]Name")
// begins the log line of each outcome. Any thread.
VelkResult SendToPlatform(const velk_game_protocol::VelkGameMessage& message,
                          const char* method);

// True when `game_id` is unset or names the running game: the platform's
// answers that name another game are not this game's to take.
bool IsRunningGame(bool has_game_id, uint64_t game_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_PLATFORM_REQUEST_H_
