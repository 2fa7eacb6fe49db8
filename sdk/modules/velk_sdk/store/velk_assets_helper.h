// The assets helper the factory hands out: opens the assets of the player or
// of the game server's own identity.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_H_

#include <memory>
#include <utility>

#include "sdk/public/velk_assets.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread; ReceivePackageFromPlatform from the platform-package dispatch.
class VelkAssetsHelper : public IVelkAssetsHelper {
 public:
  class Pimpl;

  static VelkAssetsHelper& Instance();

  VelkAssetsHelper();
  // Over a given implementation (tests); null answers neutral values.
  explicit VelkAssetsHelper(std::shared_ptr<Pimpl> pimpl)
      : pimpl_(std::move(pimpl)) {}
  ~VelkAssetsHelper() override;
  VelkAssetsHelper(const VelkAssetsHelper&) = delete;
  VelkAssetsHelper& operator=(const VelkAssetsHelper&) = delete;

  IVelkAssets* OpenAssets() override;
  IVelkAssets* OpenGameServerAssets() override;

  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_ASSETS_HELPER_H_
