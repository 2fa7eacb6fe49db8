#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the users feature. Until it does, pimpl_
// stays null and the state answers 0.

namespace velk {

VelkSystemHelper& VelkSystemHelper::Instance() {
  static VelkSystemHelper helper;
  return helper;
}

VelkSystemHelper::VelkSystemHelper() = default;
VelkSystemHelper::~VelkSystemHelper() = default;

int32_t VelkSystemHelper::GetPlatformSystemState() {
  return NeutralAnswer<int32_t>();
}

}  // namespace velk
