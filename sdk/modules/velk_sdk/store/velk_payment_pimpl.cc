/*
 * Turns payment requests into backend calls and answers each accepted one with a record. An entry
 * checks its input and returns 0 on refusal; otherwise Post draws a tag, queues the matching Do
 * method and returns the tag. The Do method adds the platform account, calls the backend through
 * CallBackend, copies the reply into a fixed-size record and fires it under the operation's id and
 * the tag. A failed call takes the same path with result 50, so the caller still gets a record.
 * The JSON operations share AcceptJson for the entry and RunJsonCall for the task.
 */
#include "sdk/modules/velk_sdk/store/velk_payment_pimpl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk/store/payment_json.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_log_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk {

namespace {

// The payment platform's channel for purchases that may carry gifts.
constexpr PurchaseChannel kPurchaseChannel =
    PurchaseChannel_XKQ_Windows_Zelto2_WithGift;

// Copies `text` with its NUL into `out`. A text that does not fit whole, or
// holds a NUL of its own, would read as another (shorter) text: `out` stays
// empty then and the answer is false.
bool CopyWhole(const std::string& text, char* out, size_t size) {
  // The comparison is >= because the NUL needs a byte too: a 256-byte field takes at most 255
  // bytes of text.
  if (text.size() >= size || text.find('\0') != std::string::npos) {
    // Nothing is written on refusal, so `out` is empty only if it was empty before. The records
    // provide that by zeroing their arrays.
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// True when `text` ends within its array.
template <size_t N>
bool Terminated(const char (&text)[N]) {
  // The search is limited to the N bytes of the array, whereas strlen would run on past an array
  // without a NUL.
  return std::memchr(text, '\0', N) != nullptr;
}

}  // namespace

PaymentOutside PaymentOutside::Library() {
  PaymentOutside outside;
  // The cast assigns only the inherited service part and leaves the members declared by
  // PaymentOutside itself to be set below.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  // Looked up at each call and not stored, so a task sends the account that is current when it
  // runs.
  outside.platform_account = [] {
    return CommonInfo::Instance().GetLongValue(
        common_info_key::kPlatformAccountId);
  };
  // Tags are drawn from the same CallbackMgr that later delivers the results, so both sides mean
  // the same number.
  outside.next_tag = [] { return CallbackMgr::Instance().NextHandlerId(); };
  outside.fire_result = [](int32_t id, std::shared_ptr<EventBase> record,
                           uint32_t tag) {
    CallbackMgr::Instance().FireEventWithTag(id, std::move(record), tag);
  };
  // The line is passed as an argument of "{}" and not as the format, so braces in a logged text
  // are printed as they are.
  outside.log = [](int level, const std::string& line) {
    VELK_LOG(level, "{}", line);
  };
  return outside;
}

VelkPayment::Pimpl::Pimpl(PaymentOutside outside)
    : outside_(std::move(outside)) {}

// Takes printf formats, so the arguments must match them exactly. A message longer than 1023 bytes
// is cut by vsnprintf; the prefix is added afterwards and does not count towards that limit.
void VelkPayment::Pimpl::Log(int level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  outside_.log(level, std::string("[VelkPayment]") + line);
}

// Draws the tag before queuing, so the number returned to the caller is the one the work later
// fires its result under.
uint32_t VelkPayment::Pimpl::Post(std::function<void(uint32_t tag)> work) {
  const uint32_t tag = outside_.next_tag();
  // The work passed in by the entries captures a plain `this`, so the Pimpl must outlive its
  // queued tasks. The object behind VelkPayment::Instance() is never destroyed, which keeps this
  // true there.
  outside_.post([work = std::move(work), tag] { work(tag); });
  return tag;
}

namespace {

// The call with the component's failure rule: a call that fails (offline,
// transport, status, a reply the checked parse refuses) leaves a reply
// holding only `result` 50, so nothing of a refused reply is read.
template <typename Request, typename Reply>
bool CallBackend(service::ServiceCall* call, const char* method,
                 const Request& request, Reply* reply) {
  if (call->Call(method, request, reply)) return true;
  // Clearing comes first and set_result second, as Clear would remove the code again. With the
  // code set, has_result() is true, so the caller's normal path yields 50 and not
  // kPaymentReplyWithoutResult.
  reply->Clear();
  reply->set_result(kPaymentCallFailed);
  return false;
}

}  // namespace

// Goods: one item.

uint32_t VelkPayment::Pimpl::SendPayGoodsRequest(
    const VelkPayProductRequest& request) {
  // Only the game id is checked here; the goods id, number and price go to the backend as given.
  // Returning before Post means that a refused request uses up no tag.
  if (request.game_id == 0) {
    Log(kLogError, "SendPayGoodsRequest, game_id is invalid");
    return 0;
  }
  Log(kLogTrace,
      "SendPayGoodsRequest, game_id = [%llu], goods_id = [%u], goods_num = "
      "[%d], refer_price = [%d]",
      static_cast<unsigned long long>(request.game_id), request.goods_id,
      request.goods_num, request.refer_price);
  // The request is captured by value, so the caller's object is not needed after the return.
  return Post(
      [this, request](uint32_t tag) { DoSendPayGoodsRequest(request, tag); });
}

void VelkPayment::Pimpl::DoSendPayGoodsRequest(
    const VelkPayProductRequest& input, uint32_t tag) {
  Log(kLogTrace, "DoSendPayGoodsRequest, event_id = [%u]", tag);
  BuyGoodsRequest request;
  request.set_xkqid(outside_.platform_account());
  request.set_game_id(input.game_id);
  request.set_goods_id(input.goods_id);
  request.set_goods_num(input.goods_num);
  request.set_goods_price_refer(input.refer_price);
  request.set_purchase_channel(kPurchaseChannel);
  BuyGoodsResponse reply;
  service::ServiceCall call(outside_);
  // There is no return on failure. CallBackend has left a reply with result 50, and the code below
  // turns it into the record the caller is waiting for under this tag.
  if (!CallBackend(&call, "PaymentServer.BuyGoods", request, &reply)) {
    Log(kLogError, "DoSendPayGoodsRequest, invoke failed, result = [%d]",
        call.failure_code());
  }
  Log(kLogTrace, "DoSendPayGoodsRequest, result = [%d]", reply.result());

  // ProcessPayGoodsResponse
  auto record = std::make_shared<VelkPayProductResponse>();
  record->event_tag = tag;
  // The has_ check separates a backend that sent 0 for success from one that sent no result: both
  // read as 0 through result(), but the second must become 1.
  if (reply.has_result()) {
    record->result = static_cast<VelkResult>(reply.result());
  } else {
    Log(kLogError, "ProcessPayGoodsResponse, rsp has no result value");
    record->result = static_cast<VelkResult>(kPaymentReplyWithoutResult);
  }
  if (reply.has_url_params()) {
    Log(kLogTrace, "ProcessPayGoodsResponse, url_params exist");
    // A text that does not fit is only logged. The result stays as the backend sent it, so a
    // purchase can succeed with an empty url_params.
    if (!CopyWhole(reply.url_params(), record->url_params,
                   sizeof(record->url_params))) {
      Log(kLogError,
          "ProcessPayGoodsResponse, url_params of %zu bytes does not fit its "
          "%zu-byte field, left empty",
          reply.url_params().size(), sizeof(record->url_params));
    }
  }
  // Fired last, when the record is complete; it is moved away here and must not be touched
  // afterwards.
  outside_.fire_result(kCallResultPayGoods, std::move(record), tag);
}

// Goods: a list.

uint32_t VelkPayment::Pimpl::SendPayGoodsListRequest(
    const VelkPayProductListRequest& request) {
  // Looking at the first byte of order_id needs no NUL in the array, so this test may come before
  // the Terminated checks.
  if (request.game_id == 0 || request.order_id[0] == '\0') {
    Log(kLogError, "SendPayGoodsListRequest, input param is invalid");
    return 0;
  }
  // The fixed arrays hold at most 20 goods, and each text must end within
  // its array: anything else would be read past its end.
  if (request.goods_count > kMaxPayGoodsItems) {
    Log(kLogError,
        "SendPayGoodsListRequest, goods_count = [%llu] is more than %zu",
        static_cast<unsigned long long>(request.goods_count),
        kMaxPayGoodsItems);
    return 0;
  }
  // This has to precede the log line below, which prints order_id with %s, and the task, which
  // reads every one of these arrays as a C string.
  if (!Terminated(request.order_id) || !Terminated(request.extra_info) ||
      !Terminated(request.goods_list_name) ||
      !Terminated(request.goods_list_desc) ||
      !Terminated(request.goods_pic_url) || !Terminated(request.currency)) {
    Log(kLogError,
        "SendPayGoodsListRequest, a text does not end within its field");
    return 0;
  }
  Log(kLogTrace, "SendPayGoodsListRequest, game_id = [%llu], order_id = [%s]",
      static_cast<unsigned long long>(request.game_id), request.order_id);
  // Copied whole: the caller's record may go as soon as this returns.
  auto copy = std::make_shared<VelkPayProductListRequest>(request);
  // The lambda holds a pointer to the copy, so copying the std::function does not copy the record
  // of more than 5 KB with it.
  return Post(
      [this, copy](uint32_t tag) { DoSendPayGoodsListRequest(*copy, tag); });
}

void VelkPayment::Pimpl::DoSendPayGoodsListRequest(
    const VelkPayProductListRequest& input, uint32_t tag) {
  Log(kLogTrace, "DoSendPayGoodsListRequest, event_id = [%u]", tag);
  BuyGoodsListRequest request;
  request.set_xkqid(outside_.platform_account());
  request.set_game_id(input.game_id);
  request.set_orderid(input.order_id);
  request.set_extra_info(input.extra_info);
  request.set_goods_list_name(input.goods_list_name);
  request.set_goods_list_desc(input.goods_list_desc);
  request.set_goods_pic_url(input.goods_pic_url);
  request.set_purchase_channel(kPurchaseChannel);
  request.set_currency(input.currency);
  // 0 means that no accuracy was given, and the field then stays unset in the request.
  if (input.accuracy != 0) {
    // The generated setter is meant for listed enum values only, so other numbers are added as an
    // unknown field under the same field number. The cast through int64_t extends the sign: -1
    // travels as 64 set bits, which is how protobuf encodes a negative enum.
    if (EnumCurrencyAccuracy_IsValid(input.accuracy)) {
      request.set_accuracy(static_cast<EnumCurrencyAccuracy>(input.accuracy));
    } else {
      // The schema has no such value: it travels as the number it is.
      request.mutable_unknown_fields()->AddVarint(
          BuyGoodsListRequest::kAccuracyFieldNumber,
          static_cast<uint64_t>(static_cast<int64_t>(input.accuracy)));
    }
  }
  // The entry has refused a goods_count above 20, so the index stays within the fixed array. A
  // count of 0 sends an empty list.
  for (uint64_t i = 0; i < input.goods_count; ++i) {
    GoodsBasicRequestInfo* goods = request.add_goods_basic_request_info_list();
    goods->set_goods_id(input.goods[i].goods_id);
    goods->set_goods_num(input.goods[i].goods_num);
    goods->set_goods_price(input.goods[i].goods_price);
  }
  Log(kLogTrace, "DoSendPayGoodsListRequest, req = [%s]",
      MessageLogText(request).c_str());
  BuyGoodsListResponse reply;
  service::ServiceCall call(outside_);
  if (!CallBackend(&call, "PaymentServer.BuyGoodsList", request, &reply)) {
    Log(kLogError, "DoSendPayGoodsListRequest, invoke failed, result = [%d]",
        call.failure_code());
  }
  Log(kLogTrace, "DoSendPayGoodsListRequest, rsp = [%s]",
      MessageLogText(reply).c_str());

  // ProcessPayGoodsListResponse
  auto record = std::make_shared<VelkPayProductListResponse>();
  record->event_tag = tag;
  // Starts as "no result" and is overwritten when the reply has one, so a missing field needs no
  // further assignment.
  record->result = static_cast<VelkResult>(kPaymentReplyWithoutResult);
  if (reply.has_result()) {
    record->result = static_cast<VelkResult>(reply.result());
  } else {
    Log(kLogError, "ProcessPayGoodsListResponse, rsp has no result value");
  }
  if (reply.has_orderid()) {
    // The order id and the url_params are copied independently: if one does not fit, the other is
    // still delivered.
    if (CopyWhole(reply.orderid(), record->order_id,
                  sizeof(record->order_id))) {
      Log(kLogTrace, "ProcessPayGoodsListResponse, order_id = [%s]",
          record->order_id);
    } else {
      Log(kLogError,
          "ProcessPayGoodsListResponse, orderid of %zu bytes does not fit "
          "its %zu-byte field, left empty",
          reply.orderid().size(), sizeof(record->order_id));
    }
  }
  if (reply.has_url_params()) {
    Log(kLogTrace, "ProcessPayGoodsListResponse, url_params exist");
    if (!CopyWhole(reply.url_params(), record->url_params,
                   sizeof(record->url_params))) {
      Log(kLogError,
          "ProcessPayGoodsListResponse, url_params of %zu bytes does not fit "
          "its %zu-byte field, left empty",
          reply.url_params().size(), sizeof(record->url_params));
    }
  }
  outside_.fire_result(kCallResultPayGoodsList, std::move(record), tag);
}

// Order status.

uint32_t VelkPayment::Pimpl::QueryOrderStatus(uint64_t game_id) {
  // Game id 0 is refused before a tag is drawn, so no call result follows.
  if (game_id == 0) {
    Log(kLogError, "QueryOrderStatus, game_id is invalid");
    return 0;
  }
  Log(kLogTrace, "QueryOrderStatus, game_id = [%llu]",
      static_cast<unsigned long long>(game_id));
  return Post(
      [this, game_id](uint32_t tag) { DoQueryOrderStatus(game_id, tag); });
}

void VelkPayment::Pimpl::DoQueryOrderStatus(uint64_t game_id, uint32_t tag) {
  QueryPaymentStateRequest request;
  request.set_xkq_id(outside_.platform_account());
  request.set_game_id(game_id);
  QueryPaymentStateResponse reply;
  service::ServiceCall call(outside_);
  // As with the goods calls, a failure goes on to the record with result 50; the texts then stay
  // empty and payment_state stays 0.
  if (!CallBackend(&call, "PaymentLogServer.QueryPaymentState", request,
                   &reply)) {
    Log(kLogError, "DoQueryOrderStatus, invoke failed, errCode = [%d]",
        call.failure_code());
  }
  Log(kLogTrace, "DoQueryOrderStatus, result = [%d]", reply.result());

  // ProcessQueryOrderStatusResponse
  auto record = std::make_shared<VelkQueryOrderStatusResponse>();
  record->event_tag = tag;
  if (reply.has_result()) {
    record->result = static_cast<VelkResult>(reply.result());
  } else {
    Log(kLogError, "ProcessQueryOrderStatusResponse, rsp has no result value");
    record->result = static_cast<VelkResult>(kPaymentReplyWithoutResult);
  }
  // The copy is tried only when the field was sent, so a missing token_id causes no error log.
  if (reply.has_token_id() && !CopyWhole(reply.token_id(), record->token_id,
                                         sizeof(record->token_id))) {
    Log(kLogError,
        "ProcessQueryOrderStatusResponse, token_id of %zu bytes does not fit "
        "its %zu-byte field, left empty",
        reply.token_id().size(), sizeof(record->token_id));
  }
  // Copied as a plain number. The record keeps 0 when the backend sent no state, so 0 does not
  // tell those two cases apart.
  if (reply.has_payment_state()) record->payment_state = reply.payment_state();
  if (reply.has_err_msg()) {
    // Logged before the copy, so a message too long for the record can still be found in the log,
    // up to the length Log allows.
    Log(kLogTrace, "ProcessQueryOrderStatusResponse, err_msg = [%s]",
        reply.err_msg().c_str());
    if (!CopyWhole(reply.err_msg(), record->err_msg, sizeof(record->err_msg))) {
      Log(kLogError,
          "ProcessQueryOrderStatusResponse, err_msg of %zu bytes does not fit "
          "its %zu-byte field, left empty",
          reply.err_msg().size(), sizeof(record->err_msg));
    }
  }
  outside_.fire_result(kCallResultQueryOrderStatus, std::move(record), tag);
}

// The JSON operations.

template <typename Request>
uint32_t VelkPayment::Pimpl::AcceptJson(
    const char* operation, const char* params_json, int null_level,
    bool (*read)(std::string_view, Request*, std::string*),
    void (Pimpl::*run)(std::shared_ptr<Request>, uint32_t)) {
  // Must come before `read`, because building the string_view from a null pointer is undefined.
  // The caller picks the log level: GetShoppingCartPrice reports a null text as a trace, the other
  // JSON entries as an error.
  if (params_json == nullptr) {
    Log(null_level, "%s, input param is invalid", operation);
    return 0;
  }
  // Read now, so the caller's text is not used after this returns and a
  // text that does not parse is refused before any tag is handed out.
  auto request = std::make_shared<Request>();
  std::string error;
  // The reader fills the request and, on failure, the text that is logged here with the
  // operation's name.
  if (!read(params_json, request.get(), &error)) {
    Log(kLogError, "%s, %s", operation, error.c_str());
    return 0;
  }
  // The text may carry gift codes and tokens: only its size is logged.
  Log(kLogTrace, "%s, params_json size=[%zu]", operation,
      std::strlen(params_json));
  // The request travels as a shared_ptr to a non-const object because the Do methods still add the
  // account to it before sending.
  return Post(
      [this, request, run](uint32_t tag) { (this->*run)(request, tag); });
}

// Record cannot be deduced from the arguments, so callers name it; Request and Reply follow from
// what they pass. `backend` comes from the caller because BuyShoppingCart uses it before the call.
template <typename Record, typename Request, typename Reply>
void VelkPayment::Pimpl::RunJsonCall(const JsonCall<Reply>& call,
                                     service::ServiceCall* backend,
                                     const Request& request, uint32_t tag) {
  Reply reply;
  if (!CallBackend(backend, call.method, request, &reply)) {
    Log(kLogError, "%s, invoke failed, errCode = [%d]", call.task,
        backend->failure_code());
  }
  // Widened to 64 bits so that one format fits the result type of each reply message.
  Log(kLogTrace, "%s, result = [%lld]", call.task,
      static_cast<long long>(reply.result()));
  int64_t result = kPaymentReplyWithoutResult;
  if (reply.has_result()) {
    result = static_cast<int64_t>(reply.result());
  } else {
    Log(kLogError, "%s, rsp has no result value", call.process);
  }
  auto record = std::make_shared<Record>();
  record->event_tag = tag;
  // The document is built from the result and the reply even after a failed call, so the caller
  // gets a JSON text for result 50 or 1 too.
  const std::string text =
      payment_json::CompactText(call.document(result, reply));
  // A text of exactly 65535 bytes still fits, since the array has one more byte for the NUL. A
  // longer one leaves json_string empty, and the record is fired all the same.
  if (text.size() > kMaxPaymentJsonBytes) {
    Log(kLogError, "%s, json string size is too large.", call.process);
  } else {
    std::memcpy(record->json_string, text.c_str(), text.size() + 1);
  }
  outside_.fire_result(call.id, std::move(record), tag);
}

namespace {

// The gift query reads one number, not a request.
bool ReadGiftQueryRequest(std::string_view text, QueryUserGiftRequest* request,
                          std::string* error) {
  // Read into a local first, so the request stays untouched when the text is refused.
  int32_t gift_type = 0;
  if (!payment_json::ReadGiftQuery(text, &gift_type, error)) return false;
  request->set_gift_type(static_cast<EnumGiftType>(gift_type));
  return true;
}

}  // namespace

uint32_t VelkPayment::Pimpl::QueryUserGift(const char* params_json) {
  return AcceptJson("QueryUserGift", params_json, kLogError,
                    &ReadGiftQueryRequest, &Pimpl::DoQueryUserGift);
}

void VelkPayment::Pimpl::DoQueryUserGift(
    std::shared_ptr<QueryUserGiftRequest> request, uint32_t tag) {
  // Set in the task, after the JSON was read, so the account sent is the platform's and not one
  // from the caller's text.
  request->set_xkqid(outside_.platform_account());
  // Built once, on the first run, and only read afterwards, so tasks on several threads can share
  // it. It names the backend method, the two log names, the call-result id and the function that
  // builds the document.
  static const JsonCall<QueryUserGiftResponse> kCall = {
      "GiftServer.QueryUserGift", "QueryUserGift",
      "ProcessQueryUserGiftResponse", kCallResultQueryUserGift,
      &payment_json::GiftListDocument};
  service::ServiceCall backend(outside_);
  RunJsonCall<QueryUserGiftResponseInfo>(kCall, &backend, *request, tag);
}

// Differs from the other JSON entries in reporting a null text at trace level only.
uint32_t VelkPayment::Pimpl::GetShoppingCartPrice(const char* params_json) {
  return AcceptJson("GetShoppingCartPrice", params_json, kLogTrace,
                    &payment_json::ReadCartPriceParams,
                    &Pimpl::DoGetShoppingCartPrice);
}

void VelkPayment::Pimpl::DoGetShoppingCartPrice(
    std::shared_ptr<GetShoppingCartPriceRequest> request, uint32_t tag) {
  // As in the gift query, the account is added after parsing and before the request goes out.
  request->set_xkqid(outside_.platform_account());
  static const JsonCall<GetShoppingCartPriceResponse> kCall = {
      "PriceServer.GetShoppingCartPrice", "DoGetShoppingCartPrice",
      "ProcessGetShoppingCartPriceResponse", kCallResultGetShoppingCartPrice,
      &payment_json::CartPriceDocument};
  service::ServiceCall backend(outside_);
  RunJsonCall<GetShoppingCartPriceResponseInfo>(kCall, &backend, *request, tag);
}

uint32_t VelkPayment::Pimpl::BuyShoppingCart(const char* params_json) {
  return AcceptJson("BuyShoppingCart", params_json, kLogError,
                    &payment_json::ReadBuyCartParams,
                    &Pimpl::DoBuyShoppingCart);
}

void VelkPayment::Pimpl::DoBuyShoppingCart(
    std::shared_ptr<BuyShoppingCartRequest> request, uint32_t tag) {
  // Read once, so the credential and the xkqid field below cannot name different accounts.
  const uint64_t account = outside_.platform_account();
  // Created before the request is complete, because this same object stamps the request and then
  // makes the call.
  service::ServiceCall backend(outside_);
  SessionStamp* stamp = request->mutable_stamp();
  // The user id and its type are set after stamping, so the platform account is what ends up in
  // the credential whatever Stamp put there.
  backend.Stamp(stamp);
  stamp->mutable_credential()->set_userid(account);
  stamp->mutable_credential()->set_userid_type(EnumUserIdTypeXkqId);
  request->set_xkqid(account);
  // Set here and not taken from the caller, so cart purchases use the same channel as the goods
  // operations.
  request->set_purchase_channel(kPurchaseChannel);
  static const JsonCall<BuyShoppingCartResponse> kCall = {
      "PaymentServer.BuyShoppingCart", "DoBuyShoppingCart",
      "ProcessBuyShoppingCartResponse", kCallResultBuyShoppingCart,
      &payment_json::BuyCartDocument};
  RunJsonCall<BuyShoppingCartResponseInfo>(kCall, &backend, *request, tag);
}

// A text that ReadCancelCartParams refuses answers 0 and never reaches the backend.
uint32_t VelkPayment::Pimpl::CancelShoppingCartOrder(const char* params_json) {
  return AcceptJson("CancelShoppingCartOrder", params_json, kLogError,
                    &payment_json::ReadCancelCartParams,
                    &Pimpl::DoCancelShoppingCartOrder);
}

void VelkPayment::Pimpl::DoCancelShoppingCartOrder(
    std::shared_ptr<CancelShoppingCartOrderRequest> request, uint32_t tag) {
  // Unlike BuyShoppingCart, this adds only the account and does not fill a stamp in the request.
  request->set_xkqid(outside_.platform_account());
  static const JsonCall<CancelShoppingCartOrderResponse> kCall = {
      "PaymentServer.CancelShoppingCartOrder", "DoCancelShoppingCartOrder",
      "ProcessCancelShoppingCartOrderResponse",
      kCallResultCancelShoppingCartOrder, &payment_json::CancelCartDocument};
  service::ServiceCall backend(outside_);
  // The static table is shared between tasks, but the reply and the record are made anew for each
  // call, so several cancellations can run at once.
  RunJsonCall<CancelShoppingCartOrderResponseInfo>(kCall, &backend, *request,
                                                   tag);
}

}  // namespace velk
