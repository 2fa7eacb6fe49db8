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

struct VelkAssetInfo {
  VelkAssetID asset_id = 0;
  uint32_t product_id = 0;
  VelkString product_name;
  int32_t position = -1;
  VelkString progress;
  uint32_t quantity = 0;
  int32_t state = 1;
  int32_t flag = 1;
  int32_t origin = 1;
  uint32_t expire_time = 0;  ///< seconds, as the backend gives it
};

struct VelkAssetItem {
  VelkAssetID asset_id = 0;
  uint32_t quantity = 0;
};

struct VelkProductItem {
  uint32_t product_id = 0;
  int32_t quantity = 0;
};

struct VelkAssetProperty {
  VelkAssetID asset_id = 0;
  int32_t position = 0;
};

namespace velk_event {

class RequestAllAssetsFinished
    : public VelkEvent<kVelkEventAssetsRequestAllAssetsFinished> {
 public:
  VelkArray<VelkAssetInfo> assetinfo_list;
};

class UpdateAssetsPropertyFinished
    : public VelkEvent<kVelkEventAssetsUpdateAssetPropertyFinished> {
 public:
  VelkArray<VelkAssetProperty> asset_property_list;
};

class DirectConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsDirectConsumeFinished> {
 public:
  VelkArray<VelkAssetItem> assets;
};

class StartConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsStartConsumeFinished> {
 public:
  VelkAssetID asset_id = 0;
};

class UpdateConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsUpdateConsumeFinished> {
 public:
  VelkAssetID asset_id = 0;
};

class CompleteConsumeAssetsFinished
    : public VelkEvent<kVelkEventAssetsCompleteConsumeFinished> {
 public:
  VelkAssetItem asset_item;
};

class CompleteConsumeByExchangeAssetsToFinished
    : public VelkEvent<
          kVelkEventAssetsCompleteConsumeByExchangeAssetsToFinished> {};

class SplitAssetsFinished : public VelkEvent<kVelkEventAssetsSplitFinished> {
 public:
  VelkAssetID source_asset = 0;
  int32_t to_quantity = 0;
  VelkAssetID new_asset_id = 0;
};

class SplitAssetsToFinished
    : public VelkEvent<kVelkEventAssetsSplitToFinished> {
 public:
  VelkAssetID source_asset = 0;
  int32_t to_quantity = 0;
  VelkAssetID split_to_asset_id = 0;
};

class MergeAssetsFinished : public VelkEvent<kVelkEventAssetsMergeFinished> {
 public:
  VelkArray<VelkAssetItem> source_assets;
  VelkAssetID new_asset_id = 0;
};

class MergeAssetsToFinished
    : public VelkEvent<kVelkEventAssetsMergeToFinished> {
 public:
  VelkArray<VelkAssetItem> source_assets;
  VelkAssetID merge_to_asset_id = 0;
};

class ExchangeAssetsFinished
    : public VelkEvent<kVelkEventAssetsExchangeAssetsFinished> {
 public:
  VelkArray<VelkAssetItem> old_assets;
  VelkProductItem to_product_info;
  VelkAssetID new_asset_id = 0;
};

class ExchangeAssetsToFinished
    : public VelkEvent<kVelkEventAssetsExchangeAssetsToFinished> {
 public:
  VelkArray<VelkAssetItem> old_assets;
  VelkProductItem to_product_info;
  VelkAssetID exchange_to_asset_id = 0;
};

/// The platform reports that the player's assets changed; no own fields.
class VelkAssetsChanged : public VelkEvent<kVelkEventAssetsAssetsChanged> {};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ASSETS_TYPES_H_
