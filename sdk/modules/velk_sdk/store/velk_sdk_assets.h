// The assets of one owner (a player or a game server's identity) as the game
// holds them: inventory queries and the changes it asks for.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_assets.h"

namespace velk {

// Game thread. Owned by the game from OpenAssets until Release.
class VelkSDKAssets : public IVelkAssets {
 public:
  // Declared but not defined here, so that including this header does not bring in the
  // implementation's own. It is public because tests name it and build it directly.
  class Pimpl;

  // Builds a new implementation for this owner and game, so two objects opened for the same pair
  // do not share one.
  VelkSDKAssets(uint64_t owner_id, uint64_t game_id);
  // Over a given implementation (tests); null answers neutral values.
  explicit VelkSDKAssets(std::shared_ptr<Pimpl> pimpl);
  ~VelkSDKAssets() override;
  // A copy would share pimpl_ with its source, giving two objects that act on one implementation,
  // and Release expects an object that was allocated on its own.
  VelkSDKAssets(const VelkSDKAssets&) = delete;
  VelkSDKAssets& operator=(const VelkSDKAssets&) = delete;

  uint64_t GetComponentVersion() override;
  // Deletes this object and returns 0. No member may be called afterwards, Release included.
  int32_t Release() override;
  VelkResult AsyncRequestAllAssets(const VelkString& user_data) override;
  VelkResult QueryAssetInfo(uint64_t asset_id,
                            VelkAssetInfo* asset_info) override;
  // For the changing operations, the return value tells only that the work was accepted. A refusal
  // such as an unknown asset id still returns kSuccess here and arrives later as the result of an
  // event, which also carries user_data back to the caller.
  VelkResult AsyncUpdateAssetsProperty(
      const VelkArray<VelkAssetProperty>& asset_property_list,
      const VelkString& user_data) override;
  VelkResult AsyncDirectConsumeAssets(const VelkArray<VelkAssetItem>& assets,
                                      const VelkString& user_data) override;
  // Puts an asset into consumption. Progress updates and completion are refused for an asset not
  // in that state, while direct consumption, exchange into a new asset and split are refused for
  // one that is.
  VelkResult AsyncStartConsumeAsset(uint64_t asset_id,
                                    const VelkString& user_data) override;
  VelkResult AsyncUpdateConsumeProgress(uint64_t asset_id,
                                        const VelkString& progress,
                                        const VelkString& user_data) override;
  VelkResult AsyncCompleteConsumeAsset(uint64_t asset_id, uint32_t quantity,
                                       const VelkString& user_data) override;
  VelkResult AsyncExchangeAssets(const VelkArray<VelkAssetItem>& old_assets,
                                 const VelkProductItem& to,
                                 const VelkString& user_data) override;
  // add_to is the id of an asset already held, which receives the units instead of a new asset
  // being made. The split and merge variants ending in To work the same way.
  VelkResult AsyncExchangeAssetsTo(const VelkArray<VelkAssetItem>& old_assets,
                                   const VelkProductItem& to,
                                   const uint64_t& add_to,
                                   const VelkString& user_data) override;
  VelkResult AsyncSplitAsset(uint64_t source_asset, uint32_t to_quantity,
                             const VelkString& user_data) override;
  VelkResult AsyncSplitAssetTo(uint64_t source_asset, uint32_t to_quantity,
                               uint64_t add_to,
                               const VelkString& user_data) override;
  VelkResult AsyncMergeAsset(const VelkArray<VelkAssetItem>& source_assets,
                             const VelkString& user_data) override;
  VelkResult AsyncMergeAssetTo(const VelkArray<VelkAssetItem>& source_assets,
                               uint64_t add_to,
                               const VelkString& user_data) override;
  VelkResult SerializeAssetsToBuffer(const VelkArray<VelkAssetID>& assets,
                                     VelkString* buffer) override;
  VelkResult SerializeAssetsToBuffer(VelkString* buffer) override;
  VelkResult DeserializeAssetsFromBuffer(
      VelkID assets_owner, const VelkString& buffer,
      VelkArray<VelkAssetInfo>* assets_info) override;

 private:
  // May be null when the second constructor was given null, so code that uses it has to test it
  // first, as the forwarding macro does.
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_H_
