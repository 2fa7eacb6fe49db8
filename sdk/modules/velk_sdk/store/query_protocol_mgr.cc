/*
 * Gives the manager its public face: each operation goes either to the shared Pimpl, which holds
 * the tags and subscription state, or to a stateless function in query_protocol. The Pimpl reaches
 * the rest of the library only through the callables that Library() fills in, so tests can pass
 * others. Answers to purchases, order queries and price queries come back through
 * OnVelkCallResult, which picks the handler by event id. The id and player look-ups use pimpl_
 * just as a gate, so a manager over a null Pimpl starts none of them.
 */
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_product_price_records.h"
#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/store/query_protocol_players.h"
#include "sdk/modules/velk_sdk/store/velk_payment.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"

namespace velk {

namespace {

// A record's text field up to its NUL, or the whole field when it has none.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte is not read past: an 8-byte field gives
  // 2 characters for "ab" and a NUL, and all 8 when no byte is NUL.
  return std::string(field, strnlen(field, N));
}

}  // namespace

QueryProtocolOutside QueryProtocolOutside::Library() {
  QueryProtocolOutside outside;
  // The cast assigns the base part alone. The members added by QueryProtocolOutside keep their
  // defaults, which is how subscribe_endpoint stays at kDefaultSubscribeEndpoint.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  // This hook and the other lambdas look up their singleton on each call and capture nothing, so
  // filling the table touches none of those singletons and the account is read afresh every time.
  outside.platform_account = [] {
    return CommonInfo::Instance().GetLongValue(
        common_info_key::kPlatformAccountId);
  };
  outside.wall_clock_s = [] {
    return static_cast<int64_t>(std::time(nullptr));
  };
  // The return type must be spelled out: a deduced one would drop the reference and try to return
  // the price cache by value.
  outside.price = []() -> IQueryProductPrice& {
    return QueryProductPrice::Instance();
  };
  outside.http = [](const HttpRequestInfo& request,
                    HttpResponseInfo* response) {
    return VelkHttpClient::Instance().PerformHttpRequest(request, response);
  };
  outside.game_credential = [](uint64_t game_id,
                               appstore::GameAuthorityInfo* out) {
    return AppstoreInfo::Instance().GetGameAuthorityInfo(game_id, out);
  };
  outside.invoke_raw = service::InvokeRaw;
  outside.pay_goods = [](uint64_t game_id, uint32_t goods_id,
                         uint32_t goods_num, uint32_t refer_price) {
    VelkPayProductRequest request;
    request.game_id = game_id;
    request.goods_id = goods_id;
    // The request's count and price are signed, so both are converted here; values up to
    // 2147483647 pass unchanged.
    request.goods_num = static_cast<int32_t>(goods_num);
    request.refer_price = static_cast<int32_t>(refer_price);
    return VelkPayment::Instance().SendPayGoodsRequest(request);
  };
  outside.query_order_status = [](uint64_t game_id) {
    return VelkPayment::Instance().QueryOrderStatus(game_id);
  };
  return outside;
}

// outside_ is const, so the hooks are fixed from here on and lock_ need not guard them.
QueryProtocolMgr::Pimpl::Pimpl(QueryProtocolOutside outside)
    : outside_(std::move(outside)) {}

QueryProtocolMgr::Pimpl::~Pimpl() = default;

// The tag argument is ignored because the payment replies carry the component's tag in event_tag,
// the key under which the caller's tag was filed. The price event is handed on whole.
void QueryProtocolMgr::Pimpl::OnVelkCallResult(int32_t event_id,
                                               EventBase* event,
                                               uint32_t /*tag*/) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]OnVelkCallResult, event_id = [%u]",
                  static_cast<uint32_t>(event_id));
  if (event == nullptr) {
    VELK_LOG_ERROR("[QueryProtocolMgr]OnVelkCallResult, param is invalid");
    return;
  }
  // The id is all that tells which struct `event` points to, and the casts below are unchecked, so
  // a case must name the struct that belongs to its id. Other ids are dropped silently.
  switch (event_id) {
    case kCallResultPayGoods: {
      auto* reply = static_cast<VelkPayProductResponse*>(event);
      // TextOf copies the text out of the record, so the handler gets strings of its own and does
      // not depend on the event's buffer.
      OnPayProductRequest(reply->event_tag,
                          static_cast<uint32_t>(reply->result),
                          TextOf(reply->url_params));
      break;
    }
    case kCallResultQueryOrderStatus: {
      auto* reply = static_cast<VelkQueryOrderStatusResponse*>(event);
      OnQueryOrderStatus(reply->event_tag, static_cast<uint32_t>(reply->result),
                         TextOf(reply->token_id), reply->payment_state,
                         TextOf(reply->err_msg));
      break;
    }
    case kCallResultQuerySingleProductPrice:
      OnQueryProductPrice(event);
      break;
    default:
      break;
  }
}

// The first call builds the manager, and C++ makes that initialization safe against concurrent
// callers. The Pimpl has to be owned by a shared_ptr, since it derives from
// enable_shared_from_this.
QueryProtocolMgr& QueryProtocolMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static QueryProtocolMgr* const mgr = new QueryProtocolMgr(
      std::make_shared<Pimpl>(QueryProtocolOutside::Library()));
  return *mgr;
}

QueryProtocolMgr::QueryProtocolMgr(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
QueryProtocolMgr::~QueryProtocolMgr() = default;

uint32_t QueryProtocolMgr::PayProductRequest(const char* parameters) {
  return ForwardOr(pimpl_, &Pimpl::PayProductRequest, parameters);
}

uint32_t QueryProtocolMgr::QueryOrderStatus(const char* parameters) {
  return ForwardOr(pimpl_, &Pimpl::QueryOrderStatus, parameters);
}

uint32_t QueryProtocolMgr::QueryProductPrice(const char* parameters) {
  return ForwardOr(pimpl_, &Pimpl::QueryProductPrice, parameters);
}

VelkResult QueryProtocolMgr::SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                                            uint64_t* xkq_id) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryXKQID(game_id, velk_id, xkq_id);
}

VelkResult QueryProtocolMgr::SyncBatchQueryXKQID(
    uint64_t game_id, const VelkArray<VelkID>& velk_ids,
    VelkArray<uint64_t>* xkq_ids) {
  // The implementation appends to the array: a null one never reaches it.
  if (xkq_ids == nullptr || !pimpl_) return kFailure;
  // A null pimpl_ was answered above with kFailure, like a null array, and not with the neutral
  // value the other look-ups give.
  return query_protocol::SyncBatchQueryXKQID(game_id, velk_ids, xkq_ids);
}

// The account id comes first and the game id second, while SyncQueryXKQID takes the game id first.
// Both are uint64_t, so the compiler does not notice a swap.
VelkResult QueryProtocolMgr::SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                                             uint64_t* velk_id) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryVelkID(xkq_id, game_id, velk_id);
}

uint32_t QueryProtocolMgr::AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id) {
  if (!pimpl_) return NeutralAnswer<uint32_t>();
  return query_protocol::AsyncQueryVelkID(xkq_id, game_id);
}

// The return value is a VelkResult and not a uint32_t as in AsyncQueryVelkID, so it gives the
// caller no tag to match an answer with.
VelkResult QueryProtocolMgr::AsyncGetPlayersInfo(
    uint64_t game_id, uint64_t velk_id, uint64_t xkq_id, bool friends_only,
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::AsyncGetPlayersInfo(game_id, velk_id, xkq_id,
                                             friends_only, velk_ids, user_data);
}

VelkResult QueryProtocolMgr::SyncGetPlayersInfo(
    const VelkArray<VelkID>& velk_ids, VelkArray<PlayerPersonalInfo>* infos,
    bool friends_only) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncGetPlayersInfo(velk_ids, infos, friends_only);
}

// `request` is untyped memory that may hold NUL bytes, so request_size is the only statement of
// its length and must match the buffer.
uint32_t QueryProtocolMgr::QueryUniversal(const char* service_method,
                                          const void* request,
                                          uint32_t request_size,
                                          uint64_t game_id) {
  return ForwardOr(pimpl_, &Pimpl::QueryUniversal, service_method, request,
                   request_size, game_id);
}

VelkResult QueryProtocolMgr::SyncQuerySubscribeWishPlayState(
    uint64_t game_id, bool* is_subscribed) {
  return ForwardOr(pimpl_, &Pimpl::SyncQuerySubscribeWishPlayState, game_id,
                   is_subscribed);
}

// The address is kept in the Pimpl under its lock and so belongs to this manager alone; over a
// null Pimpl the call has no effect.
void QueryProtocolMgr::SetQuerySubscribeStateUrl(const std::string& url) {
  ForwardOr(pimpl_, &Pimpl::SetQuerySubscribeStateUrl, url);
}

VelkResult QueryProtocolMgr::SyncQueryPlayerBannedStatus(
    uint64_t game_id, uint64_t velk_id, PlayerBannedStatusInfo* status) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryPlayerBannedStatus(game_id, velk_id, status);
}

}  // namespace velk
