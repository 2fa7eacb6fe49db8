/*
 * Queries the price service for one product, caches usable replies by game and product, and
 * reports the outcome through a tagged call-result event. A query checks its input, takes a tag
 * and posts a task; the task answers from a fresh cache entry if the request allows it, otherwise
 * calls the service, checks the reply, stores it and fires. The event carries no price: the caller
 * reads the record with GetSingleProductInfo. One mutex guards the cache, account id and
 * initialised flag, and is not held during the service call or the event. Initialize must succeed
 * before queries are accepted.
 */
#include "sdk/modules/velk_sdk/store/query_product_price.h"

#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_product_price_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk {

namespace {

// Copies `text` into a fixed field with its NUL. A longer text is cut at the
// last UTF-8 character start that fits, so the field never ends inside a
// character.
void CopyText(const char* what, const std::string& text, char* field,
              size_t size) {
  // The field must have room for at least the NUL. A text exactly as long as the field is also
  // cut, because the NUL needs the last byte.
  size_t keep = text.size();
  if (keep >= size) {
    keep = size - 1;
    // text[keep] is the first byte dropped. If it is a continuation byte (binary 10xxxxxx), the
    // cut falls inside a character and moves back to that character's start. With a field of 4 and
    // the 5 bytes 61 62 E2 82 AC, keep starts at 3, sees 82, drops to 2, sees E2 and stops,
    // leaving "ab".
    while (keep > 0 &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    VELK_LOGF_WARNING(
        "[QueryProductPrice]AddProductPriceInfo, %s of %zu bytes cut to %zu",
        what, text.size(), keep);
  }
  std::memcpy(field, text.data(), keep);
  field[keep] = '\0';
}

// Copies just the fields the message carries, so absent ones keep the values the record was
// created with. It serves the current discount as well as each slot of the discount list.
void FillDiscount(const DiscountPrice& in, ProductDiscountEntry* out) {
  if (in.has_discount_type()) out->discount_type = in.discount_type();
  if (in.has_validity_type()) out->validity_type = in.validity_type();
  if (in.has_cur_price()) out->cur_price = in.cur_price();
  if (in.has_cur_price_for_coinvale()) {
    out->cur_price_for_coinvale = in.cur_price_for_coinvale();
  }
  if (in.has_begin_time()) out->begin_time = in.begin_time();
  if (in.has_end_time()) out->end_time = in.end_time();
  if (in.has_activity_id()) out->activity_id = in.activity_id();
  if (in.has_duration()) out->duration = in.duration();
  if (in.has_expire_time()) out->expire_time = in.expire_time();
}

// Relies on AddProductPriceInfo having checked that state, both ids and the server time are
// present; those are copied without a test, the optional fields only when set.
void FillRecord(const GetProductPriceResponse& reply, ProductPriceRecord* r) {
  const ProductInfo& p = reply.product();
  r->state = p.state();
  r->game_id = p.game_id();
  // Records and cache keys use 32-bit product ids, so the low 32 bits are what is kept.
  r->product_id = static_cast<uint32_t>(p.product_id());
  if (p.has_product_name()) {
    CopyText("product_name", p.product_name(), r->product_name,
             sizeof(r->product_name));
  }
  if (p.has_product_desc()) {
    CopyText("product_desc", p.product_desc(), r->product_desc,
             sizeof(r->product_desc));
  }
  if (p.has_product_url()) {
    CopyText("product_url", p.product_url(), r->product_url,
             sizeof(r->product_url));
  }
  if (p.has_product_category()) {
    CopyText("product_category", p.product_category(), r->product_category,
             sizeof(r->product_category));
  }
  if (p.has_currency()) {
    CopyText("currency", p.currency(), r->currency, sizeof(r->currency));
  }
  if (p.has_original_price()) r->original_price = p.original_price();
  if (p.has_original_price_for_coinvale()) {
    r->original_price_for_coinvale = p.original_price_for_coinvale();
  }
  if (p.has_discount_price())
    FillDiscount(p.discount_price(), &r->discount_price);
  if (p.has_limit_type()) r->limit_type = p.limit_type();
  if (p.has_downloadable_time()) r->downloadable_time = p.downloadable_time();
  r->server_time = reply.cur_time();
  const int listed = p.discount_price_list_size();
  // The record has a fixed number of slots. The count is clamped before the loop, which would
  // otherwise write past the array; the first entries win and the surplus at the end is logged and
  // dropped.
  const int kept = listed > static_cast<int>(kProductDiscountSlots)
                       ? static_cast<int>(kProductDiscountSlots)
                       : listed;
  if (kept < listed) {
    VELK_LOGF_WARNING(
        "[QueryProductPrice]AddProductPriceInfo, %d discounts, the last %d "
        "dropped",
        listed, listed - kept);
  }
  for (int i = 0; i < kept; ++i) {
    FillDiscount(p.discount_price_list(i), &r->discount_price_list[i]);
  }
  // Readers need this count to tell filled slots from untouched ones.
  r->discount_count = static_cast<uint32_t>(kept);
}

}  // namespace

// Wires the cache to the real account, clock, task pool and service call. Each is a replaceable
// function, so a caller can take this set and swap single members, as the test rig does with the
// clock and the posting.
QueryProductPriceOutside QueryProductPriceOutside::Library() {
  QueryProductPriceOutside outside;
  outside.platform_account = [] {
    return CommonInfo::Instance().GetLongValue(
        common_info_key::kPlatformAccountId);
  };
  outside.wall_clock_s = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.invoke = service::InvokeWithTicket;
  return outside;
}

QueryProductPrice::Pimpl::Pimpl(QueryProductPriceOutside outside)
    : outside_(std::move(outside)) {}

// Reads the account once and keeps it. Without an account it returns false and changes nothing, so
// a later call can try again; after a success further calls return true at once and do not look at
// the account.
bool QueryProductPrice::Pimpl::Initialize() {
  std::lock_guard<std::mutex> hold(lock_);
  if (initialised_) return true;
  // Called with the mutex held, and the mutex is not recursive, so this function must not call
  // back into the cache.
  uint64_t xkq_id = outside_.platform_account();
  if (xkq_id == 0) {
    VELK_LOG_ERROR("[QueryProductPrice]Initialize, xkq_id_ is invalid");
    return false;
  }
  xkq_id_ = xkq_id;
  initialised_ = true;
  VELK_LOGF_TRACE("[QueryProductPrice]Initialize, xkq_id = [%" PRIu64 "]",
                  xkq_id);
  return true;
}

// Returns the tag the result event will carry. Zero means that no task was posted and no event
// will follow.
uint32_t QueryProductPrice::Pimpl::QuerySingleProductPrice(
    const VelkQueryProductPriceRequest& request) {
  {
    // The lock covers the flag check alone and is released before posting. A post function may run
    // the task on this very thread, and the task takes the same mutex, which would deadlock if it
    // were still held.
    std::lock_guard<std::mutex> hold(lock_);
    if (!initialised_) {
      VELK_LOG_ERROR("[QueryProductPrice]QuerySingleProductPrice, init failed");
      return 0;
    }
  }
  if (request.game_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]QuerySingleProductPrice, game_id is invalid");
    return 0;
  }
  VELK_LOGF_TRACE(
      "[QueryProductPrice]QuerySingleProductPrice, game_id = [%" PRIu64
      "], product_id = [%u]",
      request.game_id, request.product_id);
  uint32_t tag = CallbackMgr::Instance().NextHandlerId();
  // Zero is this method's failure value, so it cannot serve as a tag.
  if (tag == 0) return 0;
  // The task holds its own reference, so the object stays alive until the task has run. This
  // requires that the Pimpl is already owned by a shared_ptr.
  std::shared_ptr<Pimpl> self = shared_from_this();
  // The task may run after the caller's request is gone, so it gets a copy.
  VelkQueryProductPriceRequest copy = request;
  outside_.post(
      [self, copy, tag] { self->DoQuerySingleProductPrice(copy, tag); });
  return tag;
}

uint32_t QueryProductPrice::Pimpl::QueryProductListPrice(
    const VelkQueryProductListPriceRequest&) {
  VELK_LOG_TRACE("[QueryProductPrice]QueryProductListPrice, [TODO]");
  return 0;
}

// Runs as the posted task and fires exactly one event on each path, since the caller has already
// been given the tag and waits for it.
void QueryProductPrice::Pimpl::DoQuerySingleProductPrice(
    const VelkQueryProductPriceRequest& request, uint32_t tag) {
  VELK_LOGF_TRACE(
      "[QueryProductPrice]DoQuerySingleProductPrice, game_id = [%" PRIu64
      "], product_id = [%u]",
      request.game_id, request.product_id);
  auto payload = std::make_shared<VelkQuerySingleProductPriceResponse>();
  // Failure is the starting value, so an early exit that sets nothing, such as a reply without a
  // result, reports failure.
  payload->result = kFailure;
  payload->game_id = VelkGameID(request.game_id);
  payload->product_id = request.product_id;
  payload->tag = tag;
  // Captures by reference, which is fine as it is called only within this method. The payload's
  // result must be set before the call.
  auto fire = [&] {
    CallbackMgr::Instance().FireEventWithTag(kCallResultQuerySingleProductPrice,
                                             payload, tag);
  };
  // A request with cache off skips this lookup, but its reply is still stored below and refreshes
  // the entry for others.
  if (request.cache &&
      IsProductHasPriceInfo(request.game_id, request.product_id)) {
    VELK_LOG_TRACE(
        "[QueryProductPrice]DoQuerySingleProductPrice, product has price info");
    payload->result = kSuccess;
    fire();
    return;
  }
  uint64_t xkq_id = 0;
  {
    // Copied out so the mutex is free during the service call. The same value goes into the
    // request and is later compared with the account in the reply.
    std::lock_guard<std::mutex> hold(lock_);
    xkq_id = xkq_id_;
  }
  GetProductPriceRequest ask;
  ask.set_xkqid(xkq_id);
  ask.mutable_product()->set_game_id(request.game_id);
  ask.mutable_product()->set_product_id(request.product_id);
  GetProductPriceResponse reply;
  int http_status = 0;
  int error_code = 0;
  if (!outside_.invoke("PriceServer.GetProductPrice", ask, &reply, &http_status,
                       &error_code, nullptr)) {
    // The call itself failed, so the code handed to the caller is derived from the HTTP status and
    // the error code, not from the reply.
    int32_t code = service::FailureCodeOf(http_status, error_code);
    payload->result = static_cast<VelkResult>(code);
    VELK_LOGF_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, invoke failed, "
        "result = [%u]",
        static_cast<uint32_t>(code));
    fire();
    return;
  }
  if (!reply.has_result()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, rsp has no result "
        "value");
    fire();
    return;
  }
  VELK_LOGF_TRACE("[QueryProductPrice]DoQuerySingleProductPrice, result = [%u]",
                  reply.result());
  // A non-zero result from the service reaches the caller unchanged, and the cache is left as it
  // was.
  payload->result = static_cast<VelkResult>(reply.result());
  if (reply.result() != 0) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, result is invalid");
    fire();
    return;
  }
  // A reply that carries no price the cache can keep is a failed query: the
  // caller must not read it as priced.
  payload->result = kFailure;
  if (!reply.has_xkqid()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, rsp has no xkq_id "
        "value");
  } else if (reply.xkqid() != xkq_id) {
    VELK_LOGF_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, xkq_id_[%" PRIu64
        "] != xkq_id[%" PRIu64 "]",
        xkq_id, reply.xkqid());
  } else if (!reply.has_product()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, rsp has no product "
        "value");
  } else if (!AddProductPriceInfo(reply)) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DoQuerySingleProductPrice, add product price info "
        "failed");
  } else {
    payload->result = kSuccess;
  }
  // The record is stored before this point, so a handler that receives kSuccess can look it up at
  // once.
  fire();
}

// Tests the required fields before touching the cache, so an incomplete reply returns false and
// leaves an earlier entry in place.
bool QueryProductPrice::Pimpl::AddProductPriceInfo(
    const GetProductPriceResponse& reply) {
  if (!reply.has_cur_time()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]AddProductPriceInfo, no server time value");
    return false;
  }
  const ProductInfo& product = reply.product();
  if (!product.has_state()) {
    VELK_LOG_ERROR("[QueryProductPrice]AddProductPriceInfo, no state value");
    return false;
  }
  if (!product.has_game_id()) {
    VELK_LOG_ERROR("[QueryProductPrice]AddProductPriceInfo, no game_id value");
    return false;
  }
  if (!product.has_product_id()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]AddProductPriceInfo, no product_id value");
    return false;
  }
  // Built before the mutex is taken, so copying texts and logging cuts do not hold up other
  // threads.
  auto record = std::make_unique<ProductPriceRecord>();
  FillRecord(reply, record.get());
  // The local clock, not the server time in the reply, because the age check later subtracts from
  // this same clock.
  record->cache_time = outside_.wall_clock_s();
  std::lock_guard<std::mutex> hold(lock_);
  auto game = cache_.find(record->game_id);
  if (game == cache_.end()) {
    VELK_LOGF_TRACE("[QueryProductPrice]AddProductPriceInfo, game_id[%" PRIu64
                    "] does not in map",
                    record->game_id);
    game =
        cache_.emplace(record->game_id, decltype(cache_)::mapped_type{}).first;
  }
  // The key is read first, since the record pointer is empty once it has been moved into the map.
  uint32_t product_id = record->product_id;
  // Replaces an older record as a whole, so fields missing from the new reply do not survive from
  // the old one.
  game->second[product_id] = std::move(record);
  return true;
}

// True only for an entry that exists and is still fresh. A stale entry is reported as missing but
// not removed.
bool QueryProductPrice::Pimpl::IsProductHasPriceInfo(uint64_t game_id,
                                                     uint32_t product_id) {
  if (game_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]IsProductHasPriceInfo, game_id is invalid");
    return false;
  }
  // Held through the clock call below as well, so the clock function must not use this cache.
  std::lock_guard<std::mutex> hold(lock_);
  auto game = cache_.find(game_id);
  if (game == cache_.end()) {
    VELK_LOG_TRACE("[QueryProductPrice]IsProductHasPriceInfo, no such game_id");
    return false;
  }
  auto product = game->second.find(product_id);
  if (product == game->second.end()) {
    VELK_LOG_TRACE(
        "[QueryProductPrice]IsProductHasPriceInfo, no such product_id");
    return false;
  }
  // Unsigned: a clock set back before the store wraps and reads as stale.
  uint32_t age = outside_.wall_clock_s() - product->second->cache_time;
  // An age equal to the limit is already stale: with a limit of 60 and a store at 1000, the entry
  // counts up to 1059 and not at 1060. After a clock set back to 990 the age is 4294967286, which
  // is past such a limit too.
  if (age >= outside_.fresh_limit_s) {
    VELK_LOG_TRACE(
        "[QueryProductPrice]IsProductHasPriceInfo, cache time is over");
    return false;
  }
  return true;
}

// Returns true whether or not the game had entries; false is reserved for game id 0.
bool QueryProductPrice::Pimpl::DeleteCachedGamePriceInfo(uint64_t game_id) {
  if (game_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]DeleteCachedGamePriceInfo, game_id is invalid");
    return false;
  }
  VELK_LOGF_TRACE(
      "[QueryProductPrice]DeleteCachedGamePriceInfo, game_id = [%" PRIu64 "]",
      game_id);
  std::lock_guard<std::mutex> hold(lock_);
  // Drops the prices of all products of the game at once. A query still under way is not cancelled
  // and can store its product again afterwards.
  if (cache_.erase(game_id) == 0) {
    VELK_LOG_TRACE(
        "[QueryProductPrice]DeleteCachedGamePriceInfo, no such game_id");
  }
  return true;
}

// Does not look at the age: a stale record is still returned until it is replaced or its game is
// deleted. Callers that need a fresh one ask IsProductHasPriceInfo or query again.
VelkResult QueryProductPrice::Pimpl::GetSingleProductInfo(
    uint64_t game_id, uint32_t product_id, ProductPriceRecord* info) {
  if (game_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]GetSingleProductInfo, game_id is invalid");
    return kFailure;
  }
  std::lock_guard<std::mutex> hold(lock_);
  auto game = cache_.find(game_id);
  if (game == cache_.end()) {
    VELK_LOG_ERROR("[QueryProductPrice]GetSingleProductInfo, no such game_id");
    return kFailure;
  }
  auto product = game->second.find(product_id);
  if (product == game->second.end()) {
    VELK_LOG_ERROR(
        "[QueryProductPrice]GetSingleProductInfo, no such product_id");
    return kFailure;
  }
  // Past this check the record is copied out under the lock, so the caller never holds a pointer
  // into the cache that another thread could replace.
  if (info == nullptr) return kFailure;
  *info = *product->second;
  return kSuccess;
}

QueryProductPrice& QueryProductPrice::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static QueryProductPrice* const price = new QueryProductPrice(
      std::make_shared<Pimpl>(QueryProductPriceOutside::Library()));
  // Repeated on each access: if the account was not known at first, a later call picks it up, and
  // once it has succeeded this is just a lock and a flag test.
  price->Initialize();
  return *price;
}

QueryProductPrice::QueryProductPrice(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
QueryProductPrice::~QueryProductPrice() = default;

bool QueryProductPrice::Initialize() {
  return ForwardOr(pimpl_, &Pimpl::Initialize);
}

// The posted task keeps the Pimpl alive, not this outer object, so the outer object may go away
// before the result arrives.
uint32_t QueryProductPrice::QuerySingleProductPrice(
    const VelkQueryProductPriceRequest& request) {
  return ForwardOr(pimpl_, &Pimpl::QuerySingleProductPrice, request);
}

uint32_t QueryProductPrice::QueryProductListPrice(
    const VelkQueryProductListPriceRequest& request) {
  return ForwardOr(pimpl_, &Pimpl::QueryProductListPrice, request);
}

bool QueryProductPrice::IsProductHasPriceInfo(uint64_t game_id,
                                              uint32_t product_id) {
  return ForwardOr(pimpl_, &Pimpl::IsProductHasPriceInfo, game_id, product_id);
}

bool QueryProductPrice::DeleteCachedGamePriceInfo(uint64_t game_id) {
  return ForwardOr(pimpl_, &Pimpl::DeleteCachedGamePriceInfo, game_id);
}

// The second half of a query: the event says that the price is cached, and this call fetches it.
VelkResult QueryProductPrice::GetSingleProductInfo(uint64_t game_id,
                                                   uint32_t product_id,
                                                   ProductPriceRecord* info) {
  return ForwardOr(pimpl_, &Pimpl::GetSingleProductInfo, game_id, product_id,
                   info);
}

}  // namespace velk
