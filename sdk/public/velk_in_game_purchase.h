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

/// The order of the operations is the binary interface, the destructor last;
/// do not reorder. A text is read up to its first NUL character.
class IVelkInGamePurchase {
 public:
  virtual VelkResult AsyncRequestAllPurchasableProducts(
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncRequestAllProducts(const VelkString& user_data) = 0;
  virtual VelkResult GetProductInfo(uint32_t product_id,
                                    VelkPurchaseProductInfo* product) = 0;
  virtual VelkResult AsyncPurchaseProducts(
      const VelkArray<VelkProductItem>& cart_items,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncFinishOrder(const VelkString& order_id,
                                      const VelkString& user_data) = 0;
  virtual VelkResult AsyncPurchaseProductsToAssets(
      const VelkArray<VelkProductItem>& cart_items,
      const VelkString& user_data) = 0;
  virtual ~IVelkInGamePurchase() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_IN_GAME_PURCHASE_H_
