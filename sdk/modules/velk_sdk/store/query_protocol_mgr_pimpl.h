// The query-protocol manager's implementation. Each group of operations
// lives in a file of its own; this class holds what they share.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk/store/query_product_price.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/http_request_info.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

namespace appstore {
struct GameAuthorityInfo;
}  // namespace appstore

// The scheme and host of the wish-play subscription service when the
// platform names no address.
inline constexpr char kDefaultSubscribeEndpoint[] =
    "https://subscribe.lumora.velk";

// What the manager needs of the rest of the library: the shared service
// outside's task pool, and its own account, clock, price cache, HTTP client,
// game credentials, raw call and payment hooks. The manager keeps no elapsed
// times and reports no QoS record, and its call results go out tagged, so
// the base's tick, event queue and QoS are not read; a universal query's
// bytes go through invoke_raw, not the base's typed `invoke`. Tests pass
// their own.
struct QueryProtocolOutside : service::ServiceOutside {
  // The signed-in player's platform account.
  std::function<uint64_t()> platform_account;
  // Seconds since 1970.
  std::function<int64_t()> wall_clock_s;
  std::function<IQueryProductPrice&()> price;
  std::function<bool(const HttpRequestInfo&, HttpResponseInfo*)> http;
  std::function<int(uint64_t game_id, appstore::GameAuthorityInfo* out)>
      game_credential;
  std::function<service::InvokeRawResult(
      const std::string& service_method, std::string* response,
      int timeout_seconds, const share::GameTicketSlotRecord* ticket,
      int retry_count, std::string request)>
      invoke_raw;
  std::string subscribe_endpoint = kDefaultSubscribeEndpoint;
  // The payment component's purchase of one goods item and its order-status
  // query: the tag of its call result, 0 when it started nothing.
  std::function<uint32_t(uint64_t game_id, uint32_t goods_id,
                         uint32_t goods_num, uint32_t refer_price)>
      pay_goods;
  std::function<uint32_t(uint64_t game_id)> query_order_status;

  static QueryProtocolOutside Library();
};

// Any thread for the operations; OnVelkCallResult runs on the game's thread
// inside the callback manager's delivery. `lock_` guards the tag maps, the
// subscription address and the subscribed games, and is never held while
// the callback manager or the network is called, except that the price
// answer reads the price cache under it (whose lock never waits on this).
class QueryProtocolMgr::Pimpl : public IVelkCallResult,
                                public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(QueryProtocolOutside outside);
  ~Pimpl() override;

  // JSON operations (query_protocol_json.cc).
  uint32_t PayProductRequest(const char* parameters);
  uint32_t QueryOrderStatus(const char* parameters);
  uint32_t QueryProductPrice(const char* parameters);
  void OnVelkCallResult(int32_t event_id, EventBase* event,
                        uint32_t tag) override;

  // The account id mapping and the player look-ups keep no state of the
  // manager's (query_protocol_ids.cc, query_protocol_players.cc).

  // The universal query (query_protocol_universal.cc).
  uint32_t QueryUniversal(const char* service_method, const void* request,
                          uint32_t request_size, uint64_t game_id);
  void DoQueryUniversal(const std::string& service_method,
                        const std::string& request, uint32_t tag,
                        uint64_t game_id);
  bool GetGameTicket(uint64_t game_id, share::GameTicketSlotRecord* ticket);

  // The wish-play subscription (query_protocol_subscribe.cc).
  VelkResult SyncQuerySubscribeWishPlayState(uint64_t game_id,
                                             bool* is_subscribed);
  void SetQuerySubscribeStateUrl(const std::string& url);
  int32_t DoQuerySubscribeWishPlayState();
  bool ParseQuerySubscribeWishPlayStateResult(const std::string& body);
  std::string subscribe_info_url();

 private:
  // Files (component's tag, caller's tag) in `tags`, then registers for the
  // component's answer; the caller's tag, or 0 after `refused_line` when the
  // component started nothing.
  uint32_t HandOut(uint32_t component_tag, int32_t component_result_id,
                   std::map<uint32_t, uint32_t>* tags,
                   const char* refused_line);
  // The caller's tag filed for `component_tag`, erased; 0 when none is.
  uint32_t TakeCallerTag(std::map<uint32_t, uint32_t>* tags,
                         uint32_t component_tag);
  void OnQueryProductPrice(EventBase* event);

 public:
  // The payment component's answers, by value (query_protocol_json.cc).
  void OnPayProductRequest(uint32_t event_tag, uint32_t result,
                           const std::string& url_params);
  void OnQueryOrderStatus(uint32_t event_tag, uint32_t result,
                          const std::string& token_id, int32_t payment_state,
                          const std::string& err_msg);

 private:
  const QueryProtocolOutside outside_;
  std::mutex lock_;
  // Component's tag to the caller's, until the answer is fired.
  std::map<uint32_t, uint32_t> order_status_tags_;
  std::map<uint32_t, uint32_t> price_tags_;
  std::map<uint32_t, uint32_t> pay_tags_;
  std::string subscribe_info_url_;
  std::set<uint64_t> subscribed_games_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_PIMPL_H_
