/*
 * Passes the game's purchase calls, the frame update and the platform's purchase-window commands
 * on to one implementation object. This layer keeps no purchase state and checks no arguments; it
 * turns the game's strings into std::string and hands back the implementation's answer. Calls made
 * through Instance() all reach the same implementation, so an order begun by the game and the
 * window commands about it meet there.
 */
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

namespace velk {

namespace {

// The game's texts travel on up to their first NUL.
std::string Text(const VelkString& text) { return std::string(text.c_str()); }

}  // namespace

// The first call builds the object. C++ runs this initialisation once even when several threads
// arrive together, and later calls return the same reference.
VelkInGamePurchase& VelkInGamePurchase::Instance() {
  // Lives until the library unloads; the shut-down leaves its orders be.
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkInGamePurchase* const purchase = new VelkInGamePurchase(
      std::make_shared<Pimpl>(InGamePurchaseOutside::Library()));
  return *purchase;
}

VelkInGamePurchase::VelkInGamePurchase(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkInGamePurchase::~VelkInGamePurchase() = default;

VelkResult VelkInGamePurchase::AsyncRequestAllPurchasableProducts(
    const VelkString& user_data) {
  // A user_data of "ab", a NUL and "cd" goes on as "ab".
  return ForwardOr(pimpl_, &Pimpl::AsyncRequestAllPurchasableProducts,
                   Text(user_data));
}

VelkResult VelkInGamePurchase::AsyncRequestAllProducts(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRequestAllProducts, Text(user_data));
}

VelkResult VelkInGamePurchase::GetProductInfo(
    uint32_t product_id, VelkPurchaseProductInfo* product) {
  // The output pointer goes through as given, null included, so checking it is left to the
  // implementation.
  return ForwardOr(pimpl_, &Pimpl::GetProductInfo, product_id, product);
}

VelkResult VelkInGamePurchase::AsyncPurchaseProducts(
    const VelkArray<VelkProductItem>& cart_items, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncPurchaseProducts, cart_items,
                   Text(user_data));
}

VelkResult VelkInGamePurchase::AsyncFinishOrder(const VelkString& order_id,
                                                const VelkString& user_data) {
  // The order id is cut at its first NUL just like user_data, so ids that differ only after one
  // would name the same order.
  return ForwardOr(pimpl_, &Pimpl::AsyncFinishOrder, Text(order_id),
                   Text(user_data));
}

VelkResult VelkInGamePurchase::AsyncPurchaseProductsToAssets(
    const VelkArray<VelkProductItem>& cart_items, const VelkString& user_data) {
  // The cart is handled as in AsyncPurchaseProducts; only the method called tells the
  // implementation that the goods go to the assets.
  return ForwardOr(pimpl_, &Pimpl::AsyncPurchaseProductsToAssets, cart_items,
                   Text(user_data));
}

bool VelkInGamePurchase::Initialize() {
  return ForwardOr(pimpl_, &Pimpl::Initialize);
}

void VelkInGamePurchase::Update(uint64_t now) {
  ForwardOr(pimpl_, &Pimpl::Update, now);
}

void VelkInGamePurchase::SetProductsUrl(const std::string& url) {
  ForwardOr(pimpl_, &Pimpl::SetProductsUrl, url);
}

void VelkInGamePurchase::ReceiveInGamePurchaseWindowCreate(
    uint32_t result, const std::string& order_id) {
  ForwardOr(pimpl_, &Pimpl::ReceiveInGamePurchaseWindowCreate, result,
            order_id);
}

void VelkInGamePurchase::ReceiveInGamePurchaseResult(
    uint32_t result, const std::string& order_id, bool is_delivery_to_assets) {
  // With no implementation the command is dropped quietly, since there is no result to return.
  if (pimpl_) {
    pimpl_->ReceiveInGamePurchaseResult(result, order_id,
                                        is_delivery_to_assets);
  }
}

void VelkInGamePurchase::ReceiveInGamePurchaseWindowClose(
    uint32_t result, const std::string& order_id) {
  ForwardOr(pimpl_, &Pimpl::ReceiveInGamePurchaseWindowClose, result, order_id);
}

}  // namespace velk
