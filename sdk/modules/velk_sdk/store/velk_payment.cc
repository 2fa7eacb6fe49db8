#include "sdk/modules/velk_sdk/store/velk_payment.h"

#include <utility>

#include "sdk/modules/velk_sdk/store/velk_payment_pimpl.h"

namespace velk {

VelkPayment& VelkPayment::Instance() {
  static VelkPayment payment;
  return payment;
}

VelkPayment::VelkPayment()
    : pimpl_(std::make_shared<Pimpl>(PaymentOutside::Library())) {}
VelkPayment::VelkPayment(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkPayment::~VelkPayment() = default;

uint32_t VelkPayment::SendPayGoodsRequest(
    const VelkPayProductRequest& request) {
  return pimpl_ ? pimpl_->SendPayGoodsRequest(request) : 0;
}

uint32_t VelkPayment::SendPayGoodsListRequest(
    const VelkPayProductListRequest& request) {
  return pimpl_ ? pimpl_->SendPayGoodsListRequest(request) : 0;
}

uint32_t VelkPayment::QueryOrderStatus(uint64_t game_id) {
  return pimpl_ ? pimpl_->QueryOrderStatus(game_id) : 0;
}

uint32_t VelkPayment::QueryUserGift(const char* params_json) {
  return pimpl_ ? pimpl_->QueryUserGift(params_json) : 0;
}

uint32_t VelkPayment::GetShoppingCartPrice(const char* params_json) {
  return pimpl_ ? pimpl_->GetShoppingCartPrice(params_json) : 0;
}

uint32_t VelkPayment::BuyShoppingCart(const char* params_json) {
  return pimpl_ ? pimpl_->BuyShoppingCart(params_json) : 0;
}

uint32_t VelkPayment::CancelShoppingCartOrder(const char* params_json) {
  return pimpl_ ? pimpl_->CancelShoppingCartOrder(params_json) : 0;
}

}  // namespace velk
