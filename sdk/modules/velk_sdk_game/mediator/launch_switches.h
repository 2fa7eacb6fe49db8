// The "--velk_" switches a game is started with, and the pipe id they lead to.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCH_SWITCHES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCH_SWITCHES_H_

#include <cstdint>
#include <functional>
#include <string>

namespace velk {

inline constexpr uint32_t kAppTypeGame = 1;
inline constexpr uint32_t kAppTypeGameServer = 2;
inline constexpr uint32_t kGamePipeIdBase = 1500000000u;

struct LaunchSwitches {
  int32_t app_type = 0;  // as given; 2 is a dedicated game server
  bool has_app_type = false;
  uint32_t channel_id = 0;
  bool has_channel_id = false;
  bool tool_mode = false;
  bool self_download = false;
  std::string init_data;  // UTF-8 path of the tool-mode file
  uint32_t online_time_count_minutes = 0;
  // The scanned arguments, one space apart.
  std::string launch_command_line;
};

// The platform pipe of a game: the low 32 bits of its id plus 1,500,000,000,
// wrapping in 32 bits.
uint32_t GamePipeId(uint64_t game_id);

// `log_argument` (may be empty) sees each scanned argument with its index, in
// the form fit for a log line: a room password shows as its switch alone.
// A switch matches anywhere in an argument and the first in table order
// wins; once the app type and the channel id were both seen, the first
// argument that matches nothing ends the scan.
LaunchSwitches ParseLaunchSwitches(
    int32_t argc, const char* const* argv,
    const std::function<void(int32_t index, const std::string& shown)>&
        log_argument);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCH_SWITCHES_H_
