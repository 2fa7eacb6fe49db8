/*
 * Passes the public payment operations on to the shared Pimpl, which does the work. Each one goes
 * through ForwardOr with the matching Pimpl method and returns the tag that comes back. The object
 * holds no state besides that pointer.
 */
#include "sdk/modules/velk_sdk/store/velk_payment.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/store/velk_payment_pimpl.h"

namespace velk {

VelkPayment& VelkPayment::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkPayment* const payment = new VelkPayment;
  return *payment;
}

// Connects the component to the library's own services through PaymentOutside::Library().
VelkPayment::VelkPayment()
    : pimpl_(std::make_shared<Pimpl>(PaymentOutside::Library())) {}
// Ownership of the Pimpl is shared, so the code that passes it in may keep a reference and go on
// using it.
VelkPayment::VelkPayment(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkPayment::~VelkPayment() = default;

uint32_t VelkPayment::SendPayGoodsRequest(
    const VelkPayProductRequest& request) {
  return ForwardOr(pimpl_, &Pimpl::SendPayGoodsRequest, request);
}

uint32_t VelkPayment::SendPayGoodsListRequest(
    const VelkPayProductListRequest& request) {
  return ForwardOr(pimpl_, &Pimpl::SendPayGoodsListRequest, request);
}

uint32_t VelkPayment::QueryOrderStatus(uint64_t game_id) {
  return ForwardOr(pimpl_, &Pimpl::QueryOrderStatus, game_id);
}

uint32_t VelkPayment::QueryUserGift(const char* params_json) {
  return ForwardOr(pimpl_, &Pimpl::QueryUserGift, params_json);
}

uint32_t VelkPayment::GetShoppingCartPrice(const char* params_json) {
  return ForwardOr(pimpl_, &Pimpl::GetShoppingCartPrice, params_json);
}

uint32_t VelkPayment::BuyShoppingCart(const char* params_json) {
  return ForwardOr(pimpl_, &Pimpl::BuyShoppingCart, params_json);
}

uint32_t VelkPayment::CancelShoppingCartOrder(const char* params_json) {
  return ForwardOr(pimpl_, &Pimpl::CancelShoppingCartOrder, params_json);
}

}  // namespace velk
