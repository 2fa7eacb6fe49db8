// The in-game purchase object the factory hands out, and the calls through
// which the mediator feeds it the platform's purchase-window commands.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/public/velk_in_game_purchase.h"

namespace velk {

// Game thread: the game's calls, Initialize from VelkInitialize, Update from
// VelkFireEvents and the Receive calls from the platform-package dispatch.
class VelkInGamePurchase : public IVelkInGamePurchase {
 public:
  class Pimpl;

  // The process's object, over the library's implementation.
  static VelkInGamePurchase& Instance();

  // A null `pimpl` answers 1 (kFailure) everywhere.
  explicit VelkInGamePurchase(std::shared_ptr<Pimpl> pimpl);
  ~VelkInGamePurchase() override;
  VelkInGamePurchase(const VelkInGamePurchase&) = delete;
  VelkInGamePurchase& operator=(const VelkInGamePurchase&) = delete;

  VelkResult AsyncRequestAllPurchasableProducts(
      const VelkString& user_data) override;
  VelkResult AsyncRequestAllProducts(const VelkString& user_data) override;
  VelkResult GetProductInfo(uint32_t product_id,
                            VelkPurchaseProductInfo* product) override;
  VelkResult AsyncPurchaseProducts(const VelkArray<VelkProductItem>& cart_items,
                                   const VelkString& user_data) override;
  VelkResult AsyncFinishOrder(const VelkString& order_id,
                              const VelkString& user_data) override;
  VelkResult AsyncPurchaseProductsToAssets(
      const VelkArray<VelkProductItem>& cart_items,
      const VelkString& user_data) override;

  bool Initialize();
  // now: the frame clock in milliseconds.
  void Update(uint64_t now);
  void SetProductsUrl(const std::string& url);
  // The platform's purchase-window commands 106 to 108 of purchase type 1.
  void ReceiveInGamePurchaseWindowCreate(uint32_t result,
                                         const std::string& order_id);
  void ReceiveInGamePurchaseResult(uint32_t result, const std::string& order_id,
                                   bool is_delivery_to_assets);
  void ReceiveInGamePurchaseWindowClose(uint32_t result,
                                        const std::string& order_id);

  // For the library's own tests.
  Pimpl* pimpl() const { return pimpl_.get(); }

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_
