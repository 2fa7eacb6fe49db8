// The system helper behind IVelkSystemHelper: the platform's system state as
// the start-up information gave it (platform state notices move the player's
// login state, not this).
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_PIMPL_H_

#include <cstdint>

#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

namespace velk {

// Any thread; it keeps no state of its own.
class VelkSystemHelper::Pimpl {
 public:
  int32_t GetPlatformSystemState();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_SYSTEM_VELK_SYSTEM_HELPER_PIMPL_H_
