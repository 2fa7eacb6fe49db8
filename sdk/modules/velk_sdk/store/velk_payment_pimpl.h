// The payment component's work: each operation checks and copies its input
// on the caller's thread, then a posted task makes the backend call and
// fires the call result.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_PIMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk/store/velk_payment.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace Json {
class Value;
}  // namespace Json

namespace velk::service {
class ServiceCall;
}  // namespace velk::service

namespace velk {

class BuyShoppingCartRequest;
class CancelShoppingCartOrderRequest;
class GetShoppingCartPriceRequest;
class QueryUserGiftRequest;

// What the component needs of the rest of the library: the shared service
// outside's task pool, typed call and GUIDs (a shopping cart's session), and
// its own tagged call results, account and log lines. Payment keeps no
// elapsed times and reports no QoS record, so the base's tick, event queue
// and QoS are not read. The library passes the real ones; tests pass their
// own. Each may be called from any thread.
struct PaymentOutside : service::ServiceOutside {
  // The signed-in player's platform account, read by each task.
  std::function<uint64_t()> platform_account;
  // Never 0.
  std::function<uint32_t()> next_tag;
  std::function<void(int32_t id, std::shared_ptr<EventBase> record,
                     uint32_t tag)>
      fire_result;
  // One finished log line at level 1 (trace) or 5 (error).
  std::function<void(int level, const std::string& line)> log;

  static PaymentOutside Library();
};

class VelkPayment::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(PaymentOutside outside);

  uint32_t SendPayGoodsRequest(const VelkPayProductRequest& request);
  uint32_t SendPayGoodsListRequest(const VelkPayProductListRequest& request);
  uint32_t QueryOrderStatus(uint64_t game_id);
  uint32_t QueryUserGift(const char* params_json);
  uint32_t GetShoppingCartPrice(const char* params_json);
  uint32_t BuyShoppingCart(const char* params_json);
  uint32_t CancelShoppingCartOrder(const char* params_json);

 private:
  void DoSendPayGoodsRequest(const VelkPayProductRequest& request,
                             uint32_t tag);
  void DoSendPayGoodsListRequest(const VelkPayProductListRequest& request,
                                 uint32_t tag);
  void DoQueryOrderStatus(uint64_t game_id, uint32_t tag);
  void DoQueryUserGift(std::shared_ptr<QueryUserGiftRequest> request,
                       uint32_t tag);
  void DoGetShoppingCartPrice(
      std::shared_ptr<GetShoppingCartPriceRequest> request, uint32_t tag);
  void DoBuyShoppingCart(std::shared_ptr<BuyShoppingCartRequest> request,
                         uint32_t tag);
  void DoCancelShoppingCartOrder(
      std::shared_ptr<CancelShoppingCartOrderRequest> request, uint32_t tag);

  // One backend call of a JSON operation, named in its log lines by its
  // task and reply steps.
  template <typename Reply>
  struct JsonCall {
    const char* method;
    const char* task;
    const char* process;
    int32_t id;
    Json::Value (*document)(int64_t result, const Reply& reply);
  };
  // Null check, read and post of a JSON operation.
  template <typename Request>
  uint32_t AcceptJson(const char* operation, const char* params_json,
                      int null_level,
                      bool (*read)(std::string_view, Request*, std::string*),
                      void (Pimpl::*run)(std::shared_ptr<Request>, uint32_t));
  // The call through `backend`, the result document and the call result.
  template <typename Record, typename Request, typename Reply>
  void RunJsonCall(const JsonCall<Reply>& call, service::ServiceCall* backend,
                   const Request& request, uint32_t tag);
  // Posts `work` under a fresh tag and answers the tag.
  uint32_t Post(std::function<void(uint32_t tag)> work);
  void Log(int level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  PaymentOutside outside_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_PAYMENT_PIMPL_H_
