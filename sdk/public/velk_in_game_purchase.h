/// \file
/// In-game purchase: the game's products, orders through the platform's
/// purchase window and their completion. Results arrive as events.
#ifndef VELK_SDK_PUBLIC_VELK_IN_GAME_PURCHASE_H_
#define VELK_SDK_PUBLIC_VELK_IN_GAME_PURCHASE_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_assets_types.h"
#include "sdk/public/velk_purchase_types.h"

namespace velk {

/// In-game purchase: IVelkFactory::VelkInGamePurchase (slot 5) answers it.
/// The factory's one object; the game never frees it. Game thread. The order
/// of the operations is the binary interface, the destructor last; do not
/// reorder. A text is read up to its first NUL character.
class IVelkInGamePurchase {
 public:
  /// Lists the products the player may buy now (every page of the catalogue, at
  /// most VELK_PURCHASE_MAX_PRODUCT_PAGES).
  /// Answered by event 9002
  /// kVelkEventInGamePurchaseAllPurchasableProductsInfoReceived
  /// (velk_event::VelkInGamePurchaseRequestAllPurchasableProductsResponse).
  /// Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncRequestAllPurchasableProducts(
      const VelkString& user_data) = 0;
  /// Lists every product of the game.
  /// Answered by event 9001 kVelkEventInGamePurchaseAllProductsInfoReceived
  /// (velk_event::VelkInGamePurchaseRequestAllProductsResponse). Results: 0
  /// posted; kResultOfflineMode (8).
  virtual VelkResult AsyncRequestAllProducts(const VelkString& user_data) = 0;
  /// Copies one product from the cache the lists filled. First:
  /// AsyncRequestAllProducts or AsyncRequestAllPurchasableProducts. Results: 0;
  /// kErrorInvalidParam (2) for a null output;
  /// kErrorInGamePurchaseProductIsNotExist (8004) for a product not in the
  /// cache.
  virtual VelkResult GetProductInfo(uint32_t product_id,
                                    VelkPurchaseProductInfo* product) = 0;
  /// Buys a cart of one currency, priced in whole cents, for the game itself,
  /// through the platform client's purchase window (which must open within 15
  /// s); at most VELK_PURCHASE_MAX_ORDERS orders are open at once. Answered by
  /// event 9003 kVelkEventInGamePurchasePurchaseProductsResult
  /// (velk_event::VelkInGamePurchasePurchaseProductsResponse); the game then
  /// ends the order with AsyncFinishOrder. Results: 0 accepted;
  /// kErrorInvalidParam (2) for an empty or mixed cart;
  /// kErrorInGamePurchaseProductIsNotExist (8004); kResultOfflineMode (8).
  virtual VelkResult AsyncPurchaseProducts(
      const VelkArray<VelkProductItem>& cart_items,
      const VelkString& user_data) = 0;
  /// Finishes an order delivered to the game.
  /// Answered by event 9004 kVelkEventInGamePurchaseFinishOrderResult
  /// (velk_event::VelkInGamePurchaseFinishOrderResponse). First: event 9003
  /// delivered the order. Results: 0 posted;
  /// kErrorInGamePurchaseOrderIDIsNotExist (8005);
  /// kErrorInGamePurchaseFinishOrderFailed (8009); kResultOfflineMode (8).
  virtual VelkResult AsyncFinishOrder(const VelkString& order_id,
                                      const VelkString& user_data) = 0;
  /// Buys a cart as AsyncPurchaseProducts does, delivered into the player's
  /// assets.
  /// Answered by event 9005
  /// kVelkEventInGamePurchasePurchaseProductsToAssetsResult
  /// (velk_event::VelkInGamePurchasePurchaseProductsToAssetsResponse). Results
  /// as AsyncPurchaseProducts.
  virtual VelkResult AsyncPurchaseProductsToAssets(
      const VelkArray<VelkProductItem>& cart_items,
      const VelkString& user_data) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkInGamePurchase() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_IN_GAME_PURCHASE_H_
