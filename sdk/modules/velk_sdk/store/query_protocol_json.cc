// The manager's JSON operations: a caller's parameters in, a component
// started, and the component's answer written back as JSON.
#include "sdk/modules/velk_sdk/store/query_protocol_json.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/json_text.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_product_price_records.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_results.h"
#include "sdk/modules/velk_sdk/store/velk_payment.h"

namespace velk {

// Only an object passes: the callers go on to isMember, which jsoncpp does not allow on a number,
// text or array. An object without members passes and is refused by their member checks.
bool ParseJsonParameters(const std::string& text, Json::Value* root) {
  return ParseJsonText(text, root) && root->isObject();
}

// Answers 0 for whatever cannot be an id, such as text, null or a negative number, and the callers
// refuse 0. Thus "123" in quotes is refused, true becomes 1 and 7.9 becomes 7.
uint64_t JsonGameId(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  // Whole numbers are taken before the double branch, since a double cannot hold every integer
  // above 2^53 and would change large ids.
  if (value.isUInt64()) return value.asUInt64();
  if (value.isDouble()) {
    double d = value.asDouble();
    // 2^64 itself does not fit; NaN fails both tests.
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
  }
  return 0;
}

// Integers keep their low 32 bits, so 4294967297 gives 1 and -1 gives 4294967295. A fractional
// number outside the range gives 0, as do text and null; unlike a game id, that 0 is not refused
// by the callers here.
uint32_t JsonUInt32(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isUInt64()) return static_cast<uint32_t>(value.asUInt64());
  if (value.isInt64()) return static_cast<uint32_t>(value.asInt64());
  if (value.isDouble()) {
    // Cut to a whole number before the range test, so that 4294967295.5 still passes as
    // 4294967295.
    double d = std::trunc(value.asDouble());
    if (d >= 0 && d <= 4294967295.0) return static_cast<uint32_t>(d);
  }
  return 0;
}

// Text counts by its length and not by its meaning, so "false" and "0" are true; the number 0,
// null and a list without elements are false.
bool JsonTruth(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return value.asDouble() != 0;
    case Json::stringValue:
      return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
      return !value.empty();
    default:
      return false;
  }
}

// Fills the field with the answer or, when that does not fit, with a short failure, so the reader
// always finds whole JSON and never a cut one. The field must hold at least 14 bytes: the 13 of
// the short failure and its NUL.
bool WriteJsonAnswer(const Json::Value& answer, char* field, size_t size) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, answer) + "\n";
  // Strictly less, to leave room for the NUL: a field of 64 bytes takes at most 63 of text.
  bool fits = text.size() < size;
  if (!fits) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]WriteJsonAnswer, answer of %zu bytes does not fit "
        "%zu",
        text.size(), size);
    text = "{\"result\":1}\n";
  }
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return fits;
}

// Gives the caller a tag of its own and keeps the pair in `tags`, so that the component's result
// can later be fired again as JSON under the caller's tag. A component tag of 0 means nothing was
// started, and nothing is registered.
uint32_t QueryProtocolMgr::Pimpl::HandOut(uint32_t component_tag,
                                          int32_t component_result_id,
                                          std::map<uint32_t, uint32_t>* tags,
                                          const char* refused_line) {
  if (component_tag == 0) {
    VELK_LOGF_ERROR("%s", refused_line);
    return 0;
  }
  CallbackMgr& callbacks = CallbackMgr::Instance();
  uint32_t caller_tag = callbacks.NextHandlerId();
  {
    // The pair is stored before AddCallResult, because the handler finds the caller through it and
    // may run as soon as it is registered. The lock is released first, since that handler takes it
    // too.
    std::lock_guard<std::mutex> hold(lock_);
    (*tags)[component_tag] = caller_tag;
  }
  callbacks.AddCallResult(component_result_id, this, component_tag);
  return caller_tag;
}

// Looks up and erases under one lock, so a pair is used once: a second result for the same
// component tag gets 0 and is dropped by its handler.
uint32_t QueryProtocolMgr::Pimpl::TakeCallerTag(
    std::map<uint32_t, uint32_t>* tags, uint32_t component_tag) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = tags->find(component_tag);
  if (found == tags->end()) return 0;
  uint32_t caller_tag = found->second;
  tags->erase(found);
  return caller_tag;
}

// Every refusal answers 0 before the payment component is called, so a 0 from these checks means
// no payment was started.
uint32_t QueryProtocolMgr::Pimpl::PayProductRequest(const char* parameters) {
  if (parameters == nullptr || parameters[0] == '\0') {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]PayProductRequest, json_param is invalid");
    return 0;
  }
  const std::string text(parameters);
  VELK_LOGF_TRACE("[QueryProtocolMgr]PayProductRequest, json_param = [%s]",
                  text.c_str());
  Json::Value root;
  if (!ParseJsonParameters(text, &root)) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]PayProductRequest, parse json value failed");
    return 0;
  }
  // Checks presence only. A member of the wrong kind passes here and is turned into a number
  // below, where only a game id of 0 is refused.
  for (const char* member :
       {"game_id", "product_id", "product_num", "refer_price"}) {
    if (!root.isMember(member)) {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]PayProductRequest, no %s value in json_param",
          member);
      return 0;
    }
  }
  const uint64_t game_id = JsonGameId(root["game_id"]);
  if (game_id == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]PayProductRequest, game_id is invalid");
    return 0;
  }
  const uint32_t goods_id = JsonUInt32(root["product_id"]);
  const uint32_t goods_num = JsonUInt32(root["product_num"]);
  const uint32_t refer_price = JsonUInt32(root["refer_price"]);
  VELK_LOGF_TRACE(
      "[QueryProtocolMgr]PayProductRequest, game_id = [%" PRIu64
      "], product_id = [%u], product_num = [%u], refer_price = [%u]",
      game_id, goods_id, goods_num, refer_price);
  // The payment starts while the arguments are evaluated, before HandOut takes the lock, so the
  // component is not called under it.
  return HandOut(outside_.pay_goods(game_id, goods_id, goods_num, refer_price),
                 kCallResultPayGoods, &pay_tags_,
                 "[QueryProtocolMgr]PayProductRequest, event_tag is invalid");
}

// Follows the steps of PayProductRequest with game_id as the one member needed. Its pairs go into
// a map of their own, so a payment's result cannot take the tag of a status query.
uint32_t QueryProtocolMgr::Pimpl::QueryOrderStatus(const char* parameters) {
  if (parameters == nullptr || parameters[0] == '\0') {
    VELK_LOG_ERROR("[QueryProtocolMgr]QueryOrderStatus, js_string is invalid");
    return 0;
  }
  const std::string text(parameters);
  Json::Value root;
  if (!ParseJsonParameters(text, &root)) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryOrderStatus, parse json value failed");
    return 0;
  }
  if (!root.isMember("game_id")) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryOrderStatus, no game_id value in json_param");
    return 0;
  }
  const uint64_t game_id = JsonGameId(root["game_id"]);
  if (game_id == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]QueryOrderStatus, game_id is invalid");
    return 0;
  }
  VELK_LOGF_TRACE("[QueryProtocolMgr]QueryOrderStatus, game_id = [%" PRIu64 "]",
                  game_id);
  return HandOut(outside_.query_order_status(game_id),
                 kCallResultQueryOrderStatus, &order_status_tags_,
                 "[QueryProtocolMgr]QueryOrderStatus, event_tag is invalid");
}

// Turns the payment component's result into the caller's JSON. Both outcomes carry the same two
// members, so a page can read pay_url without testing for it.
void QueryProtocolMgr::Pimpl::OnPayProductRequest(
    uint32_t event_tag, uint32_t result, const std::string& url_params) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]OnPayProductRequest, result = [%u]",
                  result);
  Json::Value answer(Json::objectValue);
  answer["result"] = Json::UInt(result);
  if (result != 0) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]OnPayProductRequest, rsp is invalid[%u]",
                    result);
    answer["pay_url"] = "";
  } else {
    answer["pay_url"] = url_params;
  }
  uint32_t caller_tag = TakeCallerTag(&pay_tags_, event_tag);
  // Without a pair there is no caller to answer, so the prepared answer is dropped.
  if (caller_tag == 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]OnPayProductRequest, no such event_tag[%u]",
        event_tag);
    return;
  }
  auto out = std::make_shared<VelkPayProductResult>();
  out->tag = caller_tag;
  // An address too long for the field turns the answer into the short failure, still under the
  // caller's tag, even though the payment component reported success.
  WriteJsonAnswer(answer, out->json, sizeof(out->json));
  CallbackMgr::Instance().FireEventWithTag(kCallResultPayProductResult, out,
                                           caller_tag);
}

// order_info is an object on success but a text on failure, so a reader has to look at result
// before it reads token_id or status.
void QueryProtocolMgr::Pimpl::OnQueryOrderStatus(uint32_t event_tag,
                                                 uint32_t result,
                                                 const std::string& token_id,
                                                 int32_t payment_state,
                                                 const std::string& err_msg) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]OnQueryOrderStatus, result = [%u]",
                  result);
  Json::Value answer(Json::objectValue);
  answer["result"] = Json::UInt(result);
  if (result != 0) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]OnQueryOrderStatus, rsp is invalid[%d]",
                    static_cast<int32_t>(result));
    answer["order_info"] = "";
  } else {
    Json::Value info(Json::objectValue);
    info["token_id"] = token_id;
    // The component's state is passed on as it came, without translation.
    info["status"] = payment_state;
    info["err_msg"] = err_msg;
    answer["order_info"] = info;
  }
  uint32_t caller_tag = TakeCallerTag(&order_status_tags_, event_tag);
  if (caller_tag == 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]OnQueryOrderStatus, no such event_tag[%u]",
        event_tag);
    return;
  }
  auto out = std::make_shared<VelkQueryOrderStatusResult>();
  out->tag = caller_tag;
  WriteJsonAnswer(answer, out->json, sizeof(out->json));
  CallbackMgr::Instance().FireEventWithTag(kCallResultQueryOrderStatusResult,
                                           out, caller_tag);
}

// Starts a price query from JSON. game_id and product_id must be present, cache may be left out; a
// product id of 0 is passed on, a game id of 0 is not.
uint32_t QueryProtocolMgr::Pimpl::QueryProductPrice(const char* parameters) {
  if (parameters == nullptr || parameters[0] == '\0') {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryProductPrice, json_param is invalid");
    return 0;
  }
  const std::string text(parameters);
  VELK_LOGF_TRACE("[QueryProtocolMgr]QueryProductPrice, json_param = [%s]",
                  text.c_str());
  Json::Value root;
  if (!ParseJsonParameters(text, &root)) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryProductPrice, parse json value failed");
    return 0;
  }
  if (!root.isMember("game_id")) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryProductPrice, no game_id value in json_param");
    return 0;
  }
  if (!root.isMember("product_id")) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryProductPrice, no product_id value in "
        "json_param");
    return 0;
  }
  VelkQueryProductPriceRequest request;
  request.game_id = JsonGameId(root["game_id"]);
  if (request.game_id == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]QueryProductPrice, game_id is invalid");
    return 0;
  }
  request.product_id = JsonUInt32(root["product_id"]);
  // Presence is tested first because jsoncpp's operator[] adds a missing member to a value that is
  // not const. Any true value will do: 1 and "yes" both ask for the cache.
  request.cache = root.isMember("cache") && JsonTruth(root["cache"]);
  VELK_LOGF_TRACE("[QueryProtocolMgr]QueryProductPrice, game_id = [%" PRIu64
                  "], product_id = [%u]",
                  request.game_id, request.product_id);
  return HandOut(outside_.price().QuerySingleProductPrice(request),
                 kCallResultQuerySingleProductPrice, &price_tags_,
                 "[QueryProtocolMgr]QueryProductPrice, event_tag is invalid");
}

// Answers from the cache and not from the event, which names the product but carries no price. The
// cast is unchecked, so this handler may only be given results of the single price query.
void QueryProtocolMgr::Pimpl::OnQueryProductPrice(EventBase* event) {
  auto* reply = static_cast<VelkQuerySingleProductPriceResponse*>(event);
  const uint64_t game_id = reply->game_id.id;
  const uint32_t result = static_cast<uint32_t>(reply->result);
  if (game_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]OnQueryProductPrice, input param is invalid");
    return;
  }
  VELK_LOGF_TRACE(
      "[QueryProtocolMgr]OnQueryProductPrice, result = [%u], "
      "game_id = [%" PRIu64 "], product_id = [%u]",
      result, game_id, reply->product_id);
  Json::Value answer(Json::objectValue);
  uint32_t caller_tag = 0;
  {
    // The cache is read under the manager's lock, so the answer is of the
    // record that stood when the tag was taken.
    std::lock_guard<std::mutex> hold(lock_);
    // Found and erased here and not through TakeCallerTag, which would lock the same mutex a
    // second time.
    auto found = price_tags_.find(reply->tag);
    if (found == price_tags_.end()) {
      VELK_LOGF_TRACE(
          "[QueryProtocolMgr]OnQueryGamePrice, result = [%u], "
          "game_id = [%" PRIu64 "], product_id = [%u]",
          result, game_id, reply->product_id);
      return;
    }
    caller_tag = found->second;
    price_tags_.erase(found);
    // The cache takes its own lock inside these calls, so the order is the manager's lock, then
    // the cache's. Code that holds the cache's lock must not call into the manager, or two threads
    // could wait for each other.
    IQueryProductPrice& price = outside_.price();
    auto record = std::make_unique<ProductPriceRecord>();
    // The first test refuses a stale record, which GetSingleProductInfo alone would still hand
    // out; the second covers a record deleted between the two calls. When both pass, the answer is
    // 0 even if the query itself failed, since a fresh price is there.
    if (price.IsProductHasPriceInfo(game_id, reply->product_id) &&
        price.GetSingleProductInfo(game_id, reply->product_id, record.get()) ==
            kSuccess) {
      const ProductDiscountEntry& now = record->discount_price;
      answer["result"] = 0;
      // Widening keeps the float's own value: 12.5 stays 12.5, but 9.99 is written as about
      // 9.98999977.
      answer["original_price"] = static_cast<double>(record->original_price);
      answer["original_price_for_coinvale"] =
          Json::UInt(record->original_price_for_coinvale);
      answer["discount_type"] = now.discount_type;
      answer["current_price"] = static_cast<double>(now.cur_price);
      answer["current_price_for_coinvale"] =
          Json::UInt(now.cur_price_for_coinvale);
      answer["begin_time"] = Json::UInt(now.begin_time);
      answer["end_time"] = Json::UInt(now.end_time);
      answer["limit_type"] = record->limit_type;
      answer["downloadable_time"] = Json::UInt(record->downloadable_time);
      answer["server_time"] = Json::UInt(record->server_time);
      answer["currency_type"] = std::string(record->currency);
    } else {
      answer["result"] = Json::UInt(result);
      // The same members as in the branch above, so the shape of the answer does not depend on the
      // outcome; a member added there is needed here too.
      answer["original_price"] = 0.0;
      for (const char* zero :
           {"original_price_for_coinvale", "discount_type", "current_price",
            "current_price_for_coinvale", "begin_time", "end_time",
            "limit_type", "downloadable_time", "server_time"}) {
        answer[zero] = 0;
      }
      answer["currency_type"] = "";
    }
  }
  // Written and fired after the lock is released, so that a receiver can call the manager again
  // without a deadlock.
  auto out = std::make_shared<VelkQueryProductPriceResult>();
  out->tag = caller_tag;
  WriteJsonAnswer(answer, out->json, sizeof(out->json));
  CallbackMgr::Instance().FireEventWithTag(kCallResultQueryProductPriceResult,
                                           out, caller_tag);
}

}  // namespace velk
