// The in-game purchase object the factory hands out, and the calls through
// which the mediator feeds it the platform's purchase-window commands.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/public/velk_in_game_purchase.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread: the game's calls, Initialize from VelkInitialize, Update from
// VelkFireEvents and the Receive calls from the platform-package dispatch.
class VelkInGamePurchase : public IVelkInGamePurchase {
 public:
  class Pimpl;

  static VelkInGamePurchase& Instance();

  VelkInGamePurchase();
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
  void ReceiveInGamePurchaseWindowCreate(
      uint32_t command, const velk_game_protocol::VelkGameMessage* message);
  void ReceiveInGamePurchaseWindowClose(
      uint32_t command, const velk_game_protocol::VelkGameMessage* message);
  void ReceiveInGamePurchaseResult(
      uint32_t command, const velk_game_protocol::VelkGameMessage* message,
      bool to_assets);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_H_
