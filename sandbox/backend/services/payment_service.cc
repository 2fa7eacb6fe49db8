// "PaymentServer": purchases of goods, goods lists and shopping carts, each
// answered with the parameters of a payment page of this backend under a
// new token, and the cancellation of a cart order by its token.
#include <string>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr int32_t kBadRequest = 2210001;
constexpr int32_t kUnknownOrder = 2210002;
// What the long-parameters switch answers: more than a client keeps.
constexpr size_t kLongUrlParamsBytes = 300;

// A new token and the payment page's parameters that name it. Takes the
// state's lock.
std::string NewPaymentPage(SandboxBackend::State& state, const char* kind,
                           std::string* token) {
  std::lock_guard<std::mutex> hold(state.lock_);
  *token =
      std::string(kind) + "-" + std::to_string(state.next_payment_token_++);
  std::string params = "https://localhost:" + std::to_string(state.port_) +
                       "/pay?token=" + *token;
  if (state.payment_switches_.long_url_params) {
    params += "&pad=";
    params.resize(kLongUrlParamsBytes, 'p');
  }
  return params;
}

}  // namespace

std::string PaymentBuyGoods(SandboxBackend::State& state,
                            const DecodedCall& call) {
  BuyGoodsRequest in;
  BuyGoodsResponse out;
  std::string reply;
  if (PaymentCallEnds(state, &out, &reply)) return reply;
  if (!in.ParseFromString(call.body) || in.game_id() == 0) {
    out.set_result(kBadRequest);
    return out.SerializeAsString();
  }
  std::string token;
  out.set_result(0);
  out.set_xkqid(in.xkqid());
  out.set_url_params(NewPaymentPage(state, "goods", &token));
  return out.SerializeAsString();
}

std::string PaymentBuyGoodsList(SandboxBackend::State& state,
                                const DecodedCall& call) {
  BuyGoodsListRequest in;
  BuyGoodsListResponse out;
  std::string reply;
  if (PaymentCallEnds(state, &out, &reply)) return reply;
  if (!in.ParseFromString(call.body) || in.game_id() == 0 ||
      in.orderid().empty()) {
    out.set_result(kBadRequest);
    return out.SerializeAsString();
  }
  std::string token;
  out.set_result(0);
  out.set_xkqid(in.xkqid());
  out.set_orderid(in.orderid());
  out.set_url_params(NewPaymentPage(state, "list", &token));
  return out.SerializeAsString();
}

std::string PaymentBuyShoppingCart(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  BuyShoppingCartRequest in;
  BuyShoppingCartResponse out;
  std::string reply;
  if (PaymentCallEnds(state, &out, &reply)) return reply;
  // The buyer's stamp must name the account that buys.
  if (!in.ParseFromString(call.body) || in.product_info_list_size() == 0 ||
      in.stamp().credential().userid() != in.xkqid()) {
    out.set_result(kBadRequest);
    return out.SerializeAsString();
  }
  std::string token;
  out.set_result(0);
  out.set_xkqid(in.xkqid());
  out.set_url_params(NewPaymentPage(state, "cart", &token));
  std::lock_guard<std::mutex> hold(state.lock_);
  state.cart_orders_[token] = false;
  return out.SerializeAsString();
}

std::string PaymentCancelShoppingCartOrder(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  CancelShoppingCartOrderRequest in;
  CancelShoppingCartOrderResponse out;
  std::string reply;
  if (PaymentCallEnds(state, &out, &reply)) return reply;
  if (!in.ParseFromString(call.body)) {
    out.set_result(kBadRequest);
    return out.SerializeAsString();
  }
  std::lock_guard<std::mutex> hold(state.lock_);
  out.set_xkqid(in.xkqid());
  auto found = state.cart_orders_.find(in.token_id());
  if (found == state.cart_orders_.end() || found->second) {
    out.set_result(kUnknownOrder);
    return out.SerializeAsString();
  }
  found->second = true;
  out.set_result(0);
  out.set_token_id(in.token_id());
  return out.SerializeAsString();
}

void SandboxBackend::SetPaymentSwitches(const PaymentSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->payment_switches_ = switches;
}

}  // namespace velk::sandbox
