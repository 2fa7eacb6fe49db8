// The in-game purchase component: start-up, the product list with its cache
// and language texts, and what the order code shares (see
// in_game_purchase_orders.cc and in_game_purchase_delivery.cc).
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "platform/environment.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"

namespace velk {

namespace {

// IsOffline compares platform_state() with this value. While it matches, the entries that check it
// answer kOfflineAnswer at once and post no work, so no event follows.
constexpr int32_t kOfflineState = 2;
constexpr VelkResult kOfflineAnswer = static_cast<VelkResult>(8);
constexpr VelkResult kListCallFailed = kErrorNetworkError;  // 5
// These two go to the event of a list request: 12 when the reply carries no result field, 13 when
// the backend's result is not 0 or the paging does not end.
constexpr VelkResult kListWithoutResult = static_cast<VelkResult>(12);
constexpr VelkResult kListFailed = static_cast<VelkResult>(13);
// Stands in for a failed call whose own code is 0, because 0 in the QoS record is the value of a
// request without an error.
constexpr int kInvokeFailedCode = 50;
constexpr char kDefaultStoreCdnHost[] = "cdn.lumora.velk";

// Only the C string is handed over, so the copy ends at the first NUL inside `text`.
VelkString AsVelkString(const std::string& text) {
  return VelkString(text.c_str());
}

}  // namespace

VelkPurchaseProductInfo ProductRecordOf(const InGameProductInfo& info,
                                        const std::string& language) {
  VelkPurchaseProductInfo record;
  record.product_id = info.product_id();
  record.is_purchasable = info.is_purchasable();
  record.name = AsVelkString(
      GetStringValueAccordingLanguageCode(info.product_name(), language));
  record.description = AsVelkString(
      GetStringValueAccordingLanguageCode(info.product_desc(), language));
  record.category = AsVelkString(info.category());
  record.product_thumbnail = AsVelkString(info.product_thumbnail());
  // Price, currency and discount are filled only for a purchasable product. For the others these
  // fields keep the defaults of a new record, so a reader must look at is_purchasable before using
  // a price.
  if (info.is_purchasable()) {
    record.original_price = info.original_price();
    record.currency_type = AsVelkString(info.currency_type());
    // An unset discount_info reads as protobuf's default message, so no has_ check is needed
    // before its fields are copied.
    const DiscountInfo& discount = info.discount_info();
    record.discount.off = discount.discount_off();
    record.discount.discount_price = discount.discount_price();
    record.discount.type = static_cast<int32_t>(discount.type());
    record.discount.start_time = discount.start_time();
    record.discount.end_time = discount.end_time();
  }
  return record;
}

std::string GetStringValueAccordingLanguageCode(
    const std::string& json_param, const std::string& language_code) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]GetStringValueAccordingLanguageCode, json_param = "
      "[%s], language_code = [%s]",
      json_param.c_str(), language_code.c_str());
  std::string value;
  if (json_param.empty() || language_code.empty()) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]GetStringValueAccordingLanguageCode, input param "
        "is invalid");
    return value;
  }
  Json::Value root;
  bool parsed = false;
  try {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed =
        reader->parse(json_param.data(), json_param.data() + json_param.size(),
                      &root, nullptr);
  } catch (const std::exception&) {
    parsed = false;  // nesting beyond the reader's limit
  }
  if (!parsed) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]GetStringValueAccordingLanguageCode, parse "
        "json_param failed");
  } else if (!root.isObject() && !root.isNull()) {
    // A document that is just `null` skips this log and still ends with an empty text.
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]GetStringValueAccordingLanguageCode, root is "
        "invalid");
  } else if (root.isObject() && root.isMember(language_code)) {
    // The isMember test comes first because operator[] on a non-const Json::Value would add a null
    // member for a missing language.
    const Json::Value& member = root[language_code];
    // asString would also turn a number into text, so the type is tested first. With language
    // "en", {"en":"Sword"} gives "Sword", {"en":true} gives "true" and {"en":5} leaves the value
    // empty.
    if (member.isString()) {
      value = member.asString();
    } else if (member.isBool()) {
      value = member.asBool() ? "true" : "false";
    }
  }
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]GetStringValueAccordingLanguageCode, value = [%s]",
      value.c_str());
  return value;
}

bool PriceInCents(float price, uint32_t* cents) {
  // Rounded, not truncated: 0.53f is 52.99999... cents in float arithmetic.
  const double exact = std::round(static_cast<double>(price) * 100.0);
  // Tested before the cast, since converting a double outside the range of uint32_t is undefined.
  // The largest accepted amount is 4294967295 cents. On false, `cents` is not written.
  if (!std::isfinite(exact) || exact < 0 ||
      exact > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  *cents = static_cast<uint32_t>(exact);
  // As an example, 19.99f times 100 is about 1998.99998, which rounds to 1999 where a plain cast
  // would give 1998.
  return true;
}

VelkInGamePurchase::Pimpl::Pimpl(InGamePurchaseOutside outside)
    : outside_(std::move(outside)) {}

bool VelkInGamePurchase::Pimpl::IsOffline() const {
  return outside_.base.platform_state() == kOfflineState;
}

// The 64-bit difference is cut to 32 bits, so the answer wraps after about 49.7 days of
// milliseconds.
uint32_t VelkInGamePurchase::Pimpl::Since(uint64_t start) const {
  return static_cast<uint32_t>(outside_.clock_ms() - start);
}

// The task holds a shared_ptr to this object, so it stays alive until the work has run. This needs
// a Pimpl that is already owned by a shared_ptr; shared_from_this throws otherwise, and so Post
// cannot be used from the constructor.
void VelkInGamePurchase::Pimpl::Post(std::function<void(Pimpl&)> work) {
  std::shared_ptr<Pimpl> self = shared_from_this();
  outside_.base.post([self, work = std::move(work)] { work(*self); });
}

bool VelkInGamePurchase::Pimpl::Initialize() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The address is set before the id checks, so it is there even when Initialize answers false.
    // The environment variable replaces the host only, not the scheme or the path.
    products_url_ =
        "https://" +
        platform::EnvironmentOr("VELK_STORE_CDN_HOST", kDefaultStoreCdnHost) +
        "/store/games/";
  }
  game_id_ = outside_.base.running_game();
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkInGamePurchase]Initialize, game_id_ is invalid");
    return false;
  }
  velk_id_ = outside_.base.signed_in_user();
  if (velk_id_ == 0) {
    VELK_LOG_ERROR("[VelkInGamePurchase]Initialize, velk_id_ is invalid");
    return false;
  }
  return true;
}

void VelkInGamePurchase::Pimpl::SetProductsUrl(const std::string& url) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]SetProductsUrl, url = [%s]",
                  url.c_str());
  // An empty address is ignored and the earlier one stays in use.
  if (url.empty()) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  products_url_ = url;
}

// Answers a copy made under the lock, so the caller's text does not change when SetProductsUrl
// runs on another thread.
std::string VelkInGamePurchase::Pimpl::products_url() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return products_url_;
}

VelkResult VelkInGamePurchase::Pimpl::AsyncRequestAllProducts(
    const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]AsyncRequestAllProducts, user_data = [%s]",
      user_data.c_str());
  if (IsOffline()) return kOfflineAnswer;
  // The text is captured by value because the caller's string may be gone when the task runs.
  // kSuccess below only says that the request was queued; the outcome comes with the event.
  Post([user_data](Pimpl& self) {
    self.DoRequestAllPurchasableProducts(false, user_data);
  });
  return kSuccess;
}

VelkResult VelkInGamePurchase::Pimpl::AsyncRequestAllPurchasableProducts(
    const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]AsyncRequestAllPurchasableProducts, user_data = "
      "[%s]",
      user_data.c_str());
  if (IsOffline()) return kOfflineAnswer;
  Post([user_data](Pimpl& self) {
    self.DoRequestAllPurchasableProducts(true, user_data);
  });
  return kSuccess;
}

// Fetches the list page by page and stores each product in the cache. Every way out of the loop
// leads to the same end, which fires one event and reports one QoS record. `result` is what the
// game sees, `outcome` is the code for QoS.
void VelkInGamePurchase::Pimpl::DoRequestAllPurchasableProducts(
    bool only_purchasable, const std::string& user_data) {
  const uint64_t start = outside_.clock_ms();
  VelkArray<VelkPurchaseProductInfo> products;
  VelkResult result = kSuccess;
  int32_t outcome = 0;
  // Read once before the loop, so the texts of all pages are in the same language.
  const std::string language = outside_.platform_language();
  QueryProductListRequest request;
  request.set_velk_platform(kVelkServerPlatformXKQ);
  request.set_velk_id(velk_id_);
  request.set_velk_game_id(game_id_);
  QueryProductListResponse reply;
  uint32_t page_begin = 0;
  // With a total_count of 120 and replies naming 50, 100 and 120 as the next page, the loop asks
  // from 0, 50 and 100 and stops after the third call.
  for (uint32_t pages = 1;; ++pages) {
    request.set_page_begin(page_begin);
    VELK_LOGF_TRACE(
        "[VelkInGamePurchase]DoRequestAllPurchasableProducts, req = [%s]",
        MessageLogText(request).c_str());
    service::ServiceCall call(outside_.base);
    if (!call.Call("InGamePurchaseServer.QueryProductList", request, &reply)) {
      // A call that failed before any status came still reports a code.
      const int code = call.failure_code();
      outcome = code != 0 ? code : kInvokeFailedCode;
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoRequestAllPurchasableProducts, invoke "
          "failed, result = [%d]",
          outcome);
      result = kListCallFailed;
      break;
    }
    VELK_LOGF_TRACE(
        "[VelkInGamePurchase]DoRequestAllPurchasableProducts, rsp = [%s]",
        MessageLogText(reply).c_str());
    if (!reply.has_result()) {
      VELK_LOG_ERROR(
          "[VelkInGamePurchase]DoRequestAllPurchasableProducts, result is "
          "invalid");
      result = kListWithoutResult;
      break;
    }
    if (reply.result() != 0) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoRequestAllPurchasableProducts, result = [%u]",
          static_cast<unsigned>(reply.result()));
      // The backend's own code goes to QoS, while the event carries only kListFailed.
      outcome = reply.result();
      result = kListFailed;
      break;
    }
    for (const InGameProductInfo& info : reply.product_list()) {
      VelkPurchaseProductInfo record = ProductRecordOf(info, language);
      {
        // Held for one insertion at a time and not during the backend call, so GetProductInfo on
        // the game's thread does not wait for the network. A product that was cached before is
        // overwritten.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        products_[record.product_id] = record;
      }
      // The filter affects the event only. A product that cannot be bought is in the cache all the
      // same, and GetProductInfo finds it.
      if (!only_purchasable || record.is_purchasable) {
        products.push_back(record);
      }
    }
    // This test must stay ahead of the paging check: an empty list answers 0 for both values while
    // page_begin is 0, which is a regular end and not a stalled page.
    if (reply.next_page_begin() == reply.total_count()) break;
    // A backend whose pages do not move forward, or never end, would keep
    // this worker forever.
    if (reply.next_page_begin() <= page_begin || pages >= outside_.max_pages) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoRequestAllPurchasableProducts, paging does "
          "not end: page_begin = [%u], next_page_begin = [%u], total_count = "
          "[%u], pages = [%u]",
          page_begin, reply.next_page_begin(), reply.total_count(), pages);
      outcome = kListFailed;
      result = kListFailed;
      break;
    }
    page_begin = reply.next_page_begin();
  }
  // Products from pages read before a failure stay in the event, so a result other than kSuccess
  // may come with a partial list.
  EventBase* event = nullptr;
  if (only_purchasable) {
    auto* e =
        new velk_event::VelkInGamePurchaseRequestAllPurchasableProductsResponse;
    e->purchasable_products = products;
    event = e;
  } else {
    auto* e = new velk_event::VelkInGamePurchaseRequestAllProductsResponse;
    e->all_products = products;
    event = e;
  }
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  event->user_data = AsVelkString(user_data);
  event->result = result;
  // The id comes from the event itself, so both event types share this one call. The pointer is
  // not used here afterwards.
  outside_.base.fire_event(event->get_event_id(), event);
  qos::QosRecord record;
  record.qos_id = kProductListQosId;
  // The order matters to whoever reads the record: the outcome first, then the duration of the
  // whole request in milliseconds.
  record.int_values = {outcome, static_cast<int32_t>(Since(start))};
  outside_.base.report_qos(record);
}

// Answers from the cache alone and makes no backend call, so a product is found only after a list
// request has stored it.
VelkResult VelkInGamePurchase::Pimpl::GetProductInfo(
    uint32_t product_id, VelkPurchaseProductInfo* product) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]GetProductInfo, product_id = [%u]",
                  product_id);
  if (IsOffline()) return kOfflineAnswer;
  if (product == nullptr) return kErrorInvalidParam;
  // Covers both the search and the copy, because a list request on a pool thread may write the
  // same entry.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = products_.find(product_id);
  if (it == products_.end()) {
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]GetProductInfo, no such product info[%u]",
        product_id);
    return kErrorInGamePurchaseProductIsNotExist;
  }
  *product = it->second;
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]GetProductInfo, get product info[%u] success",
      product_id);
  return kSuccess;
}

}  // namespace velk
