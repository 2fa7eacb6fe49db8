// The helper's implementation: opens assets objects and turns the platform's
// asset-change notice into the game's event.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_PIMPL_H_

#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/assets_outside.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"

namespace velk {

// Game thread. Keeps nothing between calls.
class VelkAssetsHelper::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(AssetsOutside outside);

  IVelkAssets* OpenAssets();
  IVelkAssets* OpenGameServerAssets();

  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  void ReceivePushMessage(const velk_game_protocol::VelkGameMessage& message);
  void ReceiveAssetsChangeMessage(const std::string& msg);

 private:
  const AssetsOutside outside_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_PIMPL_H_
