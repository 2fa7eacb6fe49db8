/// \file
/// The player's assets: the inventory of items bought or granted in the game,
/// their consumption, exchange, split and merge, and a portable text form.
#ifndef VELK_SDK_PUBLIC_VELK_ASSETS_H_
#define VELK_SDK_PUBLIC_VELK_ASSETS_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_assets_types.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The assets of one owner; the game ends it with Release. The order of the
/// operations is the binary interface; do not reorder.
class IVelkAssets : public IVelkComponent {
 public:
  virtual VelkResult AsyncRequestAllAssets(const VelkString& user_data) = 0;
  virtual VelkResult QueryAssetInfo(uint64_t asset_id,
                                    VelkAssetInfo* asset_info) = 0;
  virtual VelkResult AsyncUpdateAssetsProperty(
      const VelkArray<VelkAssetProperty>& asset_property_list,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncDirectConsumeAssets(
      const VelkArray<VelkAssetItem>& assets, const VelkString& user_data) = 0;
  virtual VelkResult AsyncStartConsumeAsset(uint64_t asset_id,
                                            const VelkString& user_data) = 0;
  virtual VelkResult AsyncUpdateConsumeProgress(
      uint64_t asset_id, const VelkString& progress,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncCompleteConsumeAsset(uint64_t asset_id,
                                               uint32_t quantity,
                                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncExchangeAssets(
      const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncExchangeAssetsTo(
      const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
      const uint64_t& add_to, const VelkString& user_data) = 0;
  virtual VelkResult AsyncSplitAsset(uint64_t source_asset,
                                     uint32_t to_quantity,
                                     const VelkString& user_data) = 0;
  virtual VelkResult AsyncSplitAssetTo(uint64_t source_asset,
                                       uint32_t to_quantity, uint64_t add_to,
                                       const VelkString& user_data) = 0;
  virtual VelkResult AsyncMergeAsset(
      const VelkArray<VelkAssetItem>& source_assets,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncMergeAssetTo(
      const VelkArray<VelkAssetItem>& source_assets, uint64_t add_to,
      const VelkString& user_data) = 0;
  /// The listed assets.
  virtual VelkResult SerializeAssetsToBuffer(
      const VelkArray<VelkAssetID>& assets, VelkString* buffer) = 0;
  /// Every asset.
  virtual VelkResult SerializeAssetsToBuffer(VelkString* buffer) = 0;
  /// 2 for a null assets_info.
  virtual VelkResult DeserializeAssetsFromBuffer(
      VelkID assets_owner, const VelkString& buffer,
      VelkArray<VelkAssetInfo>* assets_info) = 0;
};

/// The order of the operations is the binary interface; do not reorder.
class IVelkAssetsHelper {
 public:
  /// A new assets object of the current player.
  virtual IVelkAssets* OpenAssets() = 0;
  /// A new assets object of the game server's own identity.
  virtual IVelkAssets* OpenGameServerAssets() = 0;
  virtual ~IVelkAssetsHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ASSETS_H_
