/*
 * Binds the achievement code's outside functions to the library's own services, the system clock
 * and the floating window.
 */
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"

#include <ctime>

#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"

namespace velk {

AchievementOutside AchievementOutside::Library() {
  AchievementOutside outside;
  // Assigns just the base part, leaving the two achievement functions to be set below.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.now_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.show_unlock_notice = [](const std::string& json) {
    return VelkSDKFloatWindow::GetInstance()
        .AsyncShowVelkFloatWindow_AchievementUnlocked(json.c_str());
  };
  return outside;
}

}  // namespace velk
