/*
 * Every call goes straight to the one SDK globals instance, so nothing here holds state of its
 * own.
 */
#include "sdk/modules/velk_sdk_game/mediator/sdk_side.h"

#include "sdk/common/velk_sdk_global.h"

namespace velk::sdk_side {

void MarkGameSide() { VelkSDKGlobal::Instance().SetVelkSDKType(); }

void SetPlatformSystemState(int32_t state) {
  VelkSDKGlobal::Instance().SetPlatformSystemState(state);
}

bool IsOfflineMode() { return VelkSDKGlobal::Instance().IsOfflineMode(); }

}  // namespace velk::sdk_side
