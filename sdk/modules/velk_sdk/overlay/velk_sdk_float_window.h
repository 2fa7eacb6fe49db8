// The floating-window component: asks the platform client, over the game's
// pipe, to draw its own windows over the game. So far it carries the
// achievement-unlocked notice.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_

#include <cstdint>
#include <functional>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Any thread: the route is the only state and is fixed at construction.
class VelkSDKFloatWindow {
 public:
  // Where requests go; tests record instead.
  struct Route {
    std::function<uint64_t()> game_id;
    std::function<bool(uint32_t)> pipe_available;
    std::function<bool(uint32_t, const velk_game_protocol::VelkGameMessage&)>
        send_pipe;
  };
  static Route LibraryRoute();

  static VelkSDKFloatWindow& GetInstance();

  explicit VelkSDKFloatWindow(Route route);
  VelkSDKFloatWindow(const VelkSDKFloatWindow&) = delete;
  VelkSDKFloatWindow& operator=(const VelkSDKFloatWindow&) = delete;

  // Command 1008 with `achievement_json`: 0 handed to the pipe, 1 when the
  // game's pipe is missing or the hand-over fails.
  VelkResult AsyncShowVelkFloatWindow_AchievementUnlocked(
      const VelkString& achievement_json);

 private:
  const Route route_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_
