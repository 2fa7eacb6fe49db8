#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the assets feature. Until it does, pimpl_
// stays null and every operation answers its neutral value.

namespace velk {

VelkAssetsHelper& VelkAssetsHelper::Instance() {
  static VelkAssetsHelper helper;
  return helper;
}

VelkAssetsHelper::VelkAssetsHelper() = default;
VelkAssetsHelper::~VelkAssetsHelper() = default;

IVelkAssets* VelkAssetsHelper::OpenAssets() {
  return NeutralAnswer<IVelkAssets*>();
}

IVelkAssets* VelkAssetsHelper::OpenGameServerAssets() {
  return NeutralAnswer<IVelkAssets*>();
}

void VelkAssetsHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage*) {}

}  // namespace velk
