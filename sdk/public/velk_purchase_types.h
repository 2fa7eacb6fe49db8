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

/// A product's discount.
struct VelkDiscountInfo {
  float off = 0.0f;             ///< the share taken off
  float discount_price = 0.0f;  ///< the price with the discount
  int32_t type = 1;             ///< the store's kind of discount
  uint32_t start_time = 0;      ///< when it begins, seconds since 1970
  uint32_t end_time = 0;        ///< when it ends, seconds since 1970
};

/// The store's rules for a product.
struct VelkPurchaseProductExtraInfo {
  VelkString exchange_rule;  ///< what the product exchanges for
  VelkString bundle_rule;    ///< what the product bundles
};

/// One product of the game's catalogue, names and descriptions in the
/// platform language.
struct VelkPurchaseProductInfo {
  uint32_t product_id = 0;       ///< the product's id
  bool is_purchasable = false;   ///< whether the player may buy it now
  VelkString name;               ///< its name
  VelkString description;        ///< its description
  VelkString category;           ///< its category
  VelkString product_thumbnail;  ///< the address of its picture
  VelkPurchaseProductExtraInfo extra_info;  ///< the store's rules for it
  float original_price = 0.0f;              ///< the price without discount
  VelkString currency_type;                 ///< the price's currency
  VelkDiscountInfo discount;                ///< the discount, if any
};

namespace velk_event {

/// Event 9002, the answer of
/// IVelkInGamePurchase::AsyncRequestAllPurchasableProducts. The library owns
/// it; it lives until the handler returns.
class VelkInGamePurchaseRequestAllPurchasableProductsResponse
    : public VelkEvent<
          kVelkEventInGamePurchaseAllPurchasableProductsInfoReceived> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchaseRequestAllPurchasableProductsResponse() {
    this->result = kFailure;
  }

  VelkArray<VelkPurchaseProductInfo> purchasable_products;  ///< the products
};

/// Event 9001, the answer of IVelkInGamePurchase::AsyncRequestAllProducts.
/// The library owns it; it lives until the handler returns.
class VelkInGamePurchaseRequestAllProductsResponse
    : public VelkEvent<kVelkEventInGamePurchaseAllProductsInfoReceived> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchaseRequestAllProductsResponse() { this->result = kFailure; }

  VelkArray<VelkPurchaseProductInfo> all_products;  ///< the products
};

/// Event 9003, the answer of IVelkInGamePurchase::AsyncPurchaseProducts: the
/// order delivered to the game (next: AsyncFinishOrder). The library owns it;
/// it lives until the handler returns.
class VelkInGamePurchasePurchaseProductsResponse
    : public VelkEvent<kVelkEventInGamePurchasePurchaseProductsResult> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchasePurchaseProductsResponse() { this->result = kFailure; }

  VelkString order_id;                            ///< the order
  VelkArray<VelkProductItem> delivered_products;  ///< what it delivers
};

/// Event 9004, the answer of IVelkInGamePurchase::AsyncFinishOrder. The library
/// owns it; it lives until the handler returns.
class VelkInGamePurchaseFinishOrderResponse
    : public VelkEvent<kVelkEventInGamePurchaseFinishOrderResult> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchaseFinishOrderResponse() { this->result = kFailure; }

  VelkString order_id;  ///< the order
};

/// Event 9005, the answer of
/// IVelkInGamePurchase::AsyncPurchaseProductsToAssets. The library owns it; it
/// lives until the handler returns.
class VelkInGamePurchasePurchaseProductsToAssetsResponse
    : public VelkEvent<kVelkEventInGamePurchasePurchaseProductsToAssetsResult> {
 public:
  /// A failure until the answer fills it.
  VelkInGamePurchasePurchaseProductsToAssetsResponse() {
    this->result = kFailure;
  }

  VelkString order_id;                        ///< the order
  VelkArray<VelkAssetInfo> delivered_assets;  ///< the assets it added
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_PURCHASE_TYPES_H_
