// "PaymentServer": purchases of goods, goods lists and shopping carts, each
// answered with the parameters of a payment page of this backend under a
// new token, and the cancellation of a cart order by its token.
#include "sandbox/backend/services/payment_service.h"

#include <string>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk::sandbox {
namespace {

// Hands out payment pages and keeps track of which cart orders were cancelled. The three purchase
// handlers check their request, then NewPaymentPage draws a token from one counter shared by all
// kinds. Only cart tokens are remembered, in a map from token to a cancelled flag, and the cancel
// handler looks them up there. The switches in the shared state bend page parameters and replies.
constexpr int32_t kBadRequest = 2210001;
constexpr int32_t kUnknownOrder = 2210002;
// What the long-parameters switch answers: more than a client keeps.
constexpr size_t kLongUrlParamsBytes = 300;

// A new token and the payment page's parameters that name it. Takes the
// state's lock.
std::string NewPaymentPage(SandboxBackend::State& state, const char* kind,
                           std::string* token) {
  // Held until return, so the counter, port and switches are read together. Callers must not hold
  // the lock already, since std::mutex is not recursive.
  std::lock_guard<std::mutex> hold(state.lock_);
  *token =
      std::string(kind) + "-" + std::to_string(state.next_payment_token_++);
  std::string params = "https://localhost:" + std::to_string(state.port_) +
                       "/pay?token=" + *token;
  if (state.payment_switches_.long_url_params) {
    params += "&pad=";
    // Pads with 'p' to exactly 300 bytes; the token stays readable because it comes before the
    // padding.
    params.resize(kLongUrlParamsBytes, 'p');
  }
  return params;
}

}  // namespace

// Takes no lock although SetPaymentSwitches writes these fields under it, so the caller has to
// hold it.
ScriptedAnswer PaymentSwitched(SandboxBackend::State& state) {
  ScriptedAnswer answer;
  answer.without_result = state.payment_switches_.omit_result;
  answer.code = state.payment_switches_.failure_code;
  return answer;
}

std::string PaymentBuyGoods(SandboxBackend::State& state,
                            const DecodedCall& call) {
  return ServeCall<BuyGoodsRequest, BuyGoodsResponse>(
      state, call, PaymentShape<BuyGoodsResponse>(kBadRequest),
      [&](const BuyGoodsRequest& in, BuyGoodsResponse& out) {
        if (in.game_id() == 0) return out.set_result(kBadRequest);
        std::string token;
        out.set_result(0);
        out.set_xkqid(in.xkqid());
        out.set_url_params(NewPaymentPage(state, "goods", &token));
      });
}

std::string PaymentBuyGoodsList(SandboxBackend::State& state,
                                const DecodedCall& call) {
  return ServeCall<BuyGoodsListRequest, BuyGoodsListResponse>(
      state, call, PaymentShape<BuyGoodsListResponse>(kBadRequest),
      [&](const BuyGoodsListRequest& in, BuyGoodsListResponse& out) {
        // The order id is echoed in the reply, so an empty one is refused along with game 0.
        if (in.game_id() == 0 || in.orderid().empty())
          return out.set_result(kBadRequest);
        std::string token;
        out.set_result(0);
        out.set_xkqid(in.xkqid());
        out.set_orderid(in.orderid());
        out.set_url_params(NewPaymentPage(state, "list", &token));
      });
}

std::string PaymentBuyShoppingCart(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  return ServeCall<BuyShoppingCartRequest, BuyShoppingCartResponse>(
      state, call, PaymentShape<BuyShoppingCartResponse>(kBadRequest),
      [&](const BuyShoppingCartRequest& in, BuyShoppingCartResponse& out) {
        // The buyer's stamp must name the account that buys.
        if (in.product_info_list_size() == 0 ||
            in.stamp().credential().userid() != in.xkqid()) {
          return out.set_result(kBadRequest);
        }
        std::string token;
        out.set_result(0);
        out.set_xkqid(in.xkqid());
        out.set_url_params(NewPaymentPage(state, "cart", &token));
        // Taken only after NewPaymentPage has released it; locking earlier in this handler would
        // deadlock.
        std::lock_guard<std::mutex> hold(state.lock_);
        // False means not cancelled yet. Without this entry the token could not be cancelled
        // later.
        state.cart_orders_[token] = false;
      });
}

std::string PaymentCancelShoppingCartOrder(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  return ServeCall<CancelShoppingCartOrderRequest,
                   CancelShoppingCartOrderResponse>(
      state, call, PaymentShape<CancelShoppingCartOrderResponse>(kBadRequest),
      [&](const CancelShoppingCartOrderRequest& in,
          CancelShoppingCartOrderResponse& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_xkqid(in.xkqid());
        auto found = state.cart_orders_.find(in.token_id());
        // A second cancellation is answered like an unknown token: the first call for "cart-7"
        // flips its flag to true and gets 0, the next gets kUnknownOrder. The token is echoed only
        // on success.
        if (found == state.cart_orders_.end() || found->second) {
          out.set_result(kUnknownOrder);
          return;
        }
        found->second = true;
        out.set_result(0);
        out.set_token_id(in.token_id());
      });
}

// Replaces the whole set, so a switch left at its default in the argument is turned off.
void SandboxBackend::SetPaymentSwitches(const PaymentSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->payment_switches_ = switches;
}

}  // namespace velk::sandbox
