/*
 * Turns the arguments a game was started with into a LaunchSwitches record, and a game id into its
 * pipe id. ParseLaunchSwitches takes each argument through the same steps: the form for the log,
 * then the command line, then the one switch it matches. Numeric values are cut out by ValueOf and
 * read by ReadNumber, which yields 0 when no digit is found. No state outlives a call.
 */
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace velk {
namespace {

constexpr std::string_view kAppType = "--velk_app_type=";
constexpr std::string_view kChannelId = "--velk_channel_id=";
constexpr std::string_view kToolMode = "--velk_tool_mode";
constexpr std::string_view kSelfDownload = "--velk_self_download";
constexpr std::string_view kInitData = "--velk_init_data=";
constexpr std::string_view kOnlineMinutes =
    "--velk_game_online_time_count_minutes=";
constexpr std::string_view kRoomPassword = "--velk_room_password=";

// Reads like the C library's atoi (blanks, a sign, digits), but saturates
// instead of overflowing.
int32_t ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap sits one above INT32_MAX so that -2147483648 stays reachable once the sign is
    // applied. "99999999999" ends at 2147483648 here and becomes 2147483647 below; capping at each
    // digit also keeps the 64-bit value from overflowing.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The rest of the argument from the switch's length on.
std::string_view ValueOf(std::string_view argument, std::string_view name) {
  return argument.size() > name.size() ? argument.substr(name.size())
                                       : std::string_view();
}

}  // namespace

uint32_t GamePipeId(uint64_t game_id) {
  return static_cast<uint32_t>(game_id) + kGamePipeIdBase;
}

LaunchSwitches ParseLaunchSwitches(
    int32_t argc, const char* const* argv,
    const std::function<void(int32_t index, const std::string& shown)>&
        log_argument) {
  LaunchSwitches out;
  if (argv == nullptr || argc <= 0) return out;
  for (int32_t i = 0; i < argc; ++i) {
    // A null entry counts as an empty argument: it is still logged and still gets its separating
    // space.
    std::string_view argument =
        argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
    if (log_argument) {
      size_t at = argument.find(kRoomPassword);
      std::string shown(argument);
      if (at != std::string_view::npos) {
        shown = std::string(argument.substr(0, at + kRoomPassword.size()));
      }
      log_argument(i, shown);
    }
    out.launch_command_line.append(argument);
    // Looks at argc, not at whether the scan goes on, so an early break leaves a trailing space.
    if (i + 1 < argc) out.launch_command_line.push_back(' ');

    auto has = [&](std::string_view name) {
      return argument.find(name) != std::string_view::npos;
    };
    if (has(kAppType)) {
      out.app_type = ReadNumber(ValueOf(argument, kAppType));
      out.has_app_type = true;
    } else if (has(kChannelId)) {
      out.channel_id =
          static_cast<uint32_t>(ReadNumber(ValueOf(argument, kChannelId)));
      out.has_channel_id = true;
    } else if (has(kToolMode)) {
      out.tool_mode = true;
    } else if (has(kSelfDownload)) {
      out.self_download = true;
    } else if (has(kInitData)) {
      out.init_data = std::string(ValueOf(argument, kInitData));
    } else if (has(kOnlineMinutes)) {
      out.online_time_count_minutes =
          static_cast<uint32_t>(ReadNumber(ValueOf(argument, kOnlineMinutes)));
    } else if (out.has_app_type && out.has_channel_id) {
      // The argument that ends the scan is already logged and in the command line. A room password
      // has no branch above, so it ends the scan too.
      break;
    }
  }
  return out;
}

}  // namespace velk
