/// \file
/// Player-asset records and the asset result events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_ASSETS_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_ASSETS_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// One asset of the inventory.
struct VelkAssetInfo {
  VelkAssetID asset_id = 0;  ///< the asset's id
  uint32_t product_id = 0;   ///< the product it is an item of
  VelkString product_name;   ///< the product's name
  int32_t position = -1;     ///< where the game placed it (-1: nowhere)
  VelkString progress;       ///< the progress text of a running consumption
  uint32_t quantity = 0;     ///< how many it holds
  int32_t state = 1;         ///< the backend's state of the asset
  int32_t flag = 1;          ///< the backend's flags of the asset
  int32_t origin = 1;        ///< how the player got it
  uint32_t expire_time = 0;  ///< seconds, as the backend gives it
};

/// A quantity of one asset.
struct VelkAssetItem {
  VelkAssetID asset_id = 0;  ///< the asset
  uint32_t quantity = 0;     ///< how many of it
};

/// A quantity of one product.
struct VelkProductItem {
  uint32_t product_id = 0;  ///< the product
  int32_t quantity = 0;     ///< how many of it
};

/// Where one asset goes (IVelkAssets::AsyncUpdateAssetsProperty).
struct VelkAssetProperty {
  VelkAssetID asset_id = 0;  ///< the asset
  int32_t position = 0;      ///< its new place
};

namespace velk_event {

/// Event 7001, the answer of IVelkAssets::AsyncRequestAllAssets. The library
/// owns it; it lives until the handler returns.
class RequestAllAssetsFinished
    : public VelkEvent<kVelkEventAssetsRequestAllAssetsFinished> {
 public:
  VelkArray<VelkAssetInfo> assetinfo_list;  ///< the inventory
};

/// Event 7014, the answer of IVelkAssets::AsyncUpdateAssetsProperty. The
/// library owns it; it lives until the handler returns.
class UpdateAssetsPropertyFinished
    : public VelkEvent<kVelkEventAssetsUpdateAssetPropertyFinished> {
 public:
  VelkArray<VelkAssetProperty> asset_property_list;  ///< the places asked for
};

/// Event 7005, the answer of IVelkAssets::AsyncDirectConsumeAssets. The library
/// owns it; it lives until the handler returns.
class DirectConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsDirectConsumeFinished> {
 public:
  VelkArray<VelkAssetItem> assets;  ///< the quantities consumed
};

/// Event 7006, the answer of IVelkAssets::AsyncStartConsumeAsset. The library
/// owns it; it lives until the handler returns.
class StartConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsStartConsumeFinished> {
 public:
  VelkAssetID asset_id = 0;  ///< the asset
};

/// Event 7007, the answer of IVelkAssets::AsyncUpdateConsumeProgress. The
/// library owns it; it lives until the handler returns.
class UpdateConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsUpdateConsumeFinished> {
 public:
  VelkAssetID asset_id = 0;  ///< the asset
};

/// Event 7008, the answer of IVelkAssets::AsyncCompleteConsumeAsset. The
/// library owns it; it lives until the handler returns.
class CompleteConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsCompleteConsumeFinished> {
 public:
  VelkAssetItem asset_item;  ///< the quantity consumed
};

/// Event 7002: declared for the binary interface; no operation of this
/// library raises it. The library owns it; it lives until the handler returns.
class CompleteConsumeByExchangeAssetsToFinished
    : public VelkEvent<
          kVelkEventAssetsCompleteConsumeByExchangeAssetsToFinished> {};

/// Event 7009, the answer of IVelkAssets::AsyncSplitAsset. The library owns it;
/// it lives until the handler returns.
class SplitAssetsFinished : public VelkEvent<kVelkEventAssetsSplitFinished> {
 public:
  VelkAssetID source_asset = 0;  ///< the asset split
  int32_t to_quantity = 0;       ///< the quantity split off
  VelkAssetID new_asset_id = 0;  ///< the new asset
};

/// Event 7010, the answer of IVelkAssets::AsyncSplitAssetTo. The library owns
/// it; it lives until the handler returns.
class SplitAssetsToFinished
    : public VelkEvent<kVelkEventAssetsSplitToFinished> {
 public:
  VelkAssetID source_asset = 0;       ///< the asset split
  int32_t to_quantity = 0;            ///< the quantity split off
  VelkAssetID split_to_asset_id = 0;  ///< the asset that took it
};

/// Event 7011, the answer of IVelkAssets::AsyncMergeAsset. The library owns it;
/// it lives until the handler returns.
class MergeAssetsFinished : public VelkEvent<kVelkEventAssetsMergeFinished> {
 public:
  VelkArray<VelkAssetItem> source_assets;  ///< the assets merged
  VelkAssetID new_asset_id = 0;            ///< the new asset
};

/// Event 7012, the answer of IVelkAssets::AsyncMergeAssetTo. The library owns
/// it; it lives until the handler returns.
class MergeAssetsToFinished
    : public VelkEvent<kVelkEventAssetsMergeToFinished> {
 public:
  VelkArray<VelkAssetItem> source_assets;  ///< the assets merged
  VelkAssetID merge_to_asset_id = 0;       ///< the asset that took them
};

/// Event 7003, the answer of IVelkAssets::AsyncExchangeAssets. The library owns
/// it; it lives until the handler returns.
class ExchangeAssetsFinished
    : public VelkEvent<kVelkEventAssetsExchangeAssetsFinished> {
 public:
  VelkArray<VelkAssetItem> old_assets;  ///< the assets given
  VelkProductItem to_product_info;      ///< the product asked for
  VelkAssetID new_asset_id = 0;         ///< the new asset
};

/// Event 7004, the answer of IVelkAssets::AsyncExchangeAssetsTo. The library
/// owns it; it lives until the handler returns.
class ExchangeAssetsToFinished
    : public VelkEvent<kVelkEventAssetsExchangeAssetsToFinished> {
 public:
  VelkArray<VelkAssetItem> old_assets;   ///< the assets given
  VelkProductItem to_product_info;       ///< the product asked for
  VelkAssetID exchange_to_asset_id = 0;  ///< the asset that took it
};

/// Event 7015, raised by the platform's change notice (command 158, push
/// type 8; no call asks for it): the player's assets changed; no own fields.
/// The library owns it; it lives until the handler returns.
class VelkAssetsChanged : public VelkEvent<kVelkEventAssetsAssetsChanged> {};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ASSETS_TYPES_H_
