#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"

#include <string>
#include <utility>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/platform_route.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

}  // namespace

VelkSDKFloatWindow::Route VelkSDKFloatWindow::LibraryRoute() {
  Route route;
  route.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  route.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  route.send_pipe = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  return route;
}

VelkSDKFloatWindow& VelkSDKFloatWindow::GetInstance() {
  static VelkSDKFloatWindow window(LibraryRoute());
  return window;
}

VelkSDKFloatWindow::VelkSDKFloatWindow(Route route)
    : route_(std::move(route)) {}

VelkResult VelkSDKFloatWindow::AsyncShowVelkFloatWindow_AchievementUnlocked(
    const VelkString& achievement_json) {
  const uint64_t game_id = route_.game_id();
  const uint32_t pipe_id = GamePipeIdOf(game_id);
  if (!route_.pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]AsyncShowVelkFloatWindow_AchievementUnlocked, "
        "pipe[%u] is not available",
        pipe_id);
    return kFailure;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_GAME_ACHIEVEMENT_UNLOCK);
  auto* unlock = message.mutable_game_achievement_unlock();
  unlock->set_game_id(game_id);
  unlock->set_achievement_json(
      std::string(achievement_json.c_str(), achievement_json.size()));
  if (!route_.send_pipe(pipe_id, message)) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]AsyncShowVelkFloatWindow_AchievementUnlocked, "
        "send pipe data failed");
    return kFailure;
  }
  return kSuccess;
}

}  // namespace velk
