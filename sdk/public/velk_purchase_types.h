/// \file
/// In-game purchase records and the events of the product list and orders.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_PURCHASE_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_PURCHASE_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_assets_types.h"

namespace velk {

struct VelkDiscountInfo {
  float off = 0.0f;
  float discount_price = 0.0f;
  int32_t type = 1;
  uint32_t start_time = 0;
  uint32_t end_time = 0;
};

struct VelkPurchaseProductExtraInfo {
  VelkString exchange_rule;
  VelkString bundle_rule;
};

struct VelkPurchaseProductInfo {
  uint32_t product_id = 0;
  bool is_purchasable = false;
  VelkString name;
  VelkString description;
  VelkString category;
  VelkString product_thumbnail;
  VelkPurchaseProductExtraInfo extra_info;
  float original_price = 0.0f;
  VelkString currency_type;
  VelkDiscountInfo discount;
};

namespace velk_event {

class VelkInGamePurchaseRequestAllPurchasableProductsResponse
    : public VelkEvent<
          kVelkEventInGamePurchaseAllPurchasableProductsInfoReceived> {
 public:
  VelkInGamePurchaseRequestAllPurchasableProductsResponse() {
    this->result = kFailure;
  }

  VelkArray<VelkPurchaseProductInfo> purchasable_products;
};

class VelkInGamePurchaseRequestAllProductsResponse
    : public VelkEvent<kVelkEventInGamePurchaseAllProductsInfoReceived> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchaseRequestAllProductsResponse() { this->result = kFailure; }

  VelkArray<VelkPurchaseProductInfo> all_products;
};

class VelkInGamePurchasePurchaseProductsResponse
    : public VelkEvent<kVelkEventInGamePurchasePurchaseProductsResult> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchasePurchaseProductsResponse() { this->result = kFailure; }

  VelkString order_id;
  VelkArray<VelkProductItem> delivered_products;
};

class VelkInGamePurchaseFinishOrderResponse
    : public VelkEvent<kVelkEventInGamePurchaseFinishOrderResult> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchaseFinishOrderResponse() { this->result = kFailure; }

  VelkString order_id;
};

class VelkInGamePurchasePurchaseProductsToAssetsResponse
    : public VelkEvent<kVelkEventInGamePurchasePurchaseProductsToAssetsResult> {
 public:
  VelkInGamePurchasePurchaseProductsToAssetsResponse() {
    this->result = kFailure;
  }

  VelkString order_id;
  VelkArray<VelkAssetInfo> delivered_assets;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_PURCHASE_TYPES_H_
