/*
 * Answers the platform state by reading it from the process-wide VelkSDKGlobal at each call, so a
 * change made there shows at the next one.
 */
#include "sdk/modules/velk_sdk_game/system/velk_system_helper_pimpl.h"

#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"

namespace velk {

int32_t VelkSystemHelper::Pimpl::GetPlatformSystemState() {
  int32_t state = VelkSDKGlobal::Instance().GetPlatformSystemState();
  VELK_LOGF_TRACE("[VelkSystemHelper]GetPlatformSystemState, state = [%u]",
                  static_cast<uint32_t>(state));
  return state;
}

}  // namespace velk
