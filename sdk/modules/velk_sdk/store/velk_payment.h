// The payment component: purchases of goods and goods lists, the order state
// of a game, the player's gifts and shopping carts. Internal: other modules
// reach it through VelkPayment::Instance, never through the factory. Every
// operation answers a tag at once (0 when it refuses its input) and its
// outcome arrives once, as a call result under the operation's id and that
// tag, on the game's thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sdk/common/velk_event.h"

namespace velk {

// Call-result ids; register with CallbackMgr::AddCallResult under the id and
// the tag the operation returned.
inline constexpr int32_t kCallResultPayGoods = 202001;
inline constexpr int32_t kCallResultPayGoodsList = 202002;
inline constexpr int32_t kCallResultQueryOrderStatus = 202003;
inline constexpr int32_t kCallResultQueryUserGift = 202005;
inline constexpr int32_t kCallResultGetShoppingCartPrice = 202006;
inline constexpr int32_t kCallResultBuyShoppingCart = 202007;
inline constexpr int32_t kCallResultCancelShoppingCartOrder = 202008;

// The `result` of every record: the backend's own code (0 success), or one
// of these.
inline constexpr int32_t kPaymentReplyWithoutResult = 1;
inline constexpr int32_t kPaymentCallFailed = 50;

// The most goods one list request carries.
inline constexpr size_t kMaxPayGoodsItems = 20;
// The longest result document a JSON record holds, without its NUL.
inline constexpr size_t kMaxPaymentJsonBytes = 65535;

struct VelkPayProductRequest {
  uint64_t game_id = 0;  // must not be 0
  uint32_t goods_id = 0;
  int32_t goods_num = 0;
  int32_t refer_price = 0;  // the price the caller expects
};

struct VelkPayGoodsItem {
  uint32_t goods_id = 0;
  int32_t goods_num = 0;
  int32_t goods_price = 0;
};

// Texts are NUL-terminated within their arrays; a text without its NUL is
// refused.
struct VelkPayProductListRequest {
  uint64_t game_id = 0;     // must not be 0
  char order_id[128] = {};  // must not be empty
  char extra_info[4096] = {};
  char goods_list_name[256] = {};
  char goods_list_desc[256] = {};
  char goods_pic_url[512] = {};
  uint64_t goods_count = 0;  // used entries of goods, at most 20
  VelkPayGoodsItem goods[kMaxPayGoodsItems] = {};
  char currency[32] = {};
  int32_t accuracy = 0;  // an EnumCurrencyAccuracy, 0 when not given
};

// The records of the call results. `result` (inherited) starts at 0 and
// holds the outcome; a reply text longer than its array leaves the text
// empty rather than cut.
struct VelkPayProductResponse : VelkEvent<kCallResultPayGoods> {
  VelkPayProductResponse() { result = kSuccess; }
  uint32_t event_tag = 0;
  char url_params[256] = {};
};

struct VelkPayProductListResponse : VelkEvent<kCallResultPayGoodsList> {
  VelkPayProductListResponse() { result = kSuccess; }
  uint32_t event_tag = 0;
  char order_id[128] = {};
  char url_params[256] = {};
};

struct VelkQueryOrderStatusResponse : VelkEvent<kCallResultQueryOrderStatus> {
  VelkQueryOrderStatusResponse() { result = kSuccess; }
  uint32_t event_tag = 0;
  char token_id[64] = {};
  int32_t payment_state = 0;  // a PaymentState number
  char err_msg[256] = {};
};

// A result document: compact JSON (members sorted, a newline at the end);
// empty when the document would be longer than kMaxPaymentJsonBytes.
template <int32_t N>
struct PaymentJsonResponse : VelkEvent<N> {
  PaymentJsonResponse() { this->result = kSuccess; }
  uint32_t event_tag = 0;
  char json_string[kMaxPaymentJsonBytes + 1] = {};
};
using QueryUserGiftResponseInfo = PaymentJsonResponse<kCallResultQueryUserGift>;
using GetShoppingCartPriceResponseInfo =
    PaymentJsonResponse<kCallResultGetShoppingCartPrice>;
using BuyShoppingCartResponseInfo =
    PaymentJsonResponse<kCallResultBuyShoppingCart>;
using CancelShoppingCartOrderResponseInfo =
    PaymentJsonResponse<kCallResultCancelShoppingCartOrder>;

// The order of the operations is the binary interface, the destructor first.
// Each answers the tag of its call result, 0 when it refused its input (no
// call result follows then). JSON parameters are read before the call
// returns; the caller's text is not used afterwards.
class IVelkPayment {
 public:
  virtual ~IVelkPayment() = default;
  virtual uint32_t SendPayGoodsRequest(
      const VelkPayProductRequest& request) = 0;
  virtual uint32_t SendPayGoodsListRequest(
      const VelkPayProductListRequest& request) = 0;
  virtual uint32_t QueryOrderStatus(uint64_t game_id) = 0;
  virtual uint32_t QueryUserGift(const char* params_json) = 0;
  virtual uint32_t GetShoppingCartPrice(const char* params_json) = 0;
  virtual uint32_t BuyShoppingCart(const char* params_json) = 0;
  virtual uint32_t CancelShoppingCartOrder(const char* params_json) = 0;
};

// Any thread.
class VelkPayment : public IVelkPayment {
 public:
  class Pimpl;

  static VelkPayment& Instance();

  VelkPayment();
  // For tests: a component over its own stand-ins.
  explicit VelkPayment(std::shared_ptr<Pimpl> pimpl);
  ~VelkPayment() override;
  VelkPayment(const VelkPayment&) = delete;
  VelkPayment& operator=(const VelkPayment&) = delete;

  uint32_t SendPayGoodsRequest(const VelkPayProductRequest& request) override;
  uint32_t SendPayGoodsListRequest(
      const VelkPayProductListRequest& request) override;
  uint32_t QueryOrderStatus(uint64_t game_id) override;
  uint32_t QueryUserGift(const char* params_json) override;
  uint32_t GetShoppingCartPrice(const char* params_json) override;
  uint32_t BuyShoppingCart(const char* params_json) override;
  uint32_t CancelShoppingCartOrder(const char* params_json) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_H_
