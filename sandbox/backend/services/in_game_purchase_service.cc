// "InGamePurchaseServer": each game's product catalogue, listed page by
// page; orders priced against the catalogue in cents, delivered to the game
// or into the player's assets, and finished.
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr int32_t kInvalidRequest = 2220001;
constexpr int32_t kPriceNotMatch = 2220003;
constexpr int32_t kOrderIllegal = 2080011;
constexpr uint32_t kOriginPurchase = 2;

// The scripted code of this call, or 0 when the call does its work.
int32_t TakeScripted(SandboxBackend::State& state, const std::string& method) {
  auto it = state.scripted_purchase_results_.find(method);
  if (it == state.scripted_purchase_results_.end() || it->second.empty()) {
    return 0;
  }
  const int32_t code = it->second.front();
  it->second.pop_front();
  return code;
}

// A reply carrying `code` in its required `error_code`, or without it.
template <typename Reply>
std::string Answer(int32_t code, Reply reply) {
  if (code == kPurchaseReplyWithoutCode) {
    reply.clear_error_code();
    reply.set_error_msg("sandbox reply without error_code");
  } else {
    reply.set_error_code(code);
    if (code != 0) reply.set_error_msg("sandbox error " + std::to_string(code));
  }
  return reply.SerializePartialAsString();
}

uint32_t CentsOf(float price) {
  return static_cast<uint32_t>(std::llround(static_cast<double>(price) * 100));
}

const SeededProduct* FindProduct(const std::vector<SeededProduct>& catalogue,
                                 uint32_t product_id) {
  for (const SeededProduct& p : catalogue) {
    if (p.product_id == product_id) return &p;
  }
  return nullptr;
}

void Describe(const SeededProduct& p, InGameProductInfo* info) {
  info->set_product_id(p.product_id);
  info->set_product_name(p.name_json);
  info->set_product_desc(p.desc_json);
  info->set_product_picture(p.picture);
  info->set_currency_type(p.currency);
}

}  // namespace

std::string InGamePurchaseQueryProductList(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  QueryProductListRequest request;
  QueryProductListResponse reply;
  std::lock_guard<std::mutex> hold(state.lock_);
  if (!request.ParseFromString(call.body)) {
    reply.set_result(kInvalidRequest);
    return reply.SerializeAsString();
  }
  if (int32_t code = TakeScripted(state, call.method)) {
    // Never empty: an empty plain text does not decrypt.
    reply.set_error_msg("sandbox scripted answer");
    if (code != kPurchaseReplyWithoutCode) reply.set_result(code);
    return reply.SerializeAsString();
  }
  const std::vector<SeededProduct>& catalogue =
      state.products_[request.velk_game_id()];
  const InGamePurchaseSwitches& s = state.purchase_switches_;
  const size_t total = catalogue.size();
  const size_t from = std::min<size_t>(request.page_begin(), total);
  const size_t end = std::min(total, from + std::max<uint32_t>(s.page_size, 1));
  for (size_t i = from; i < end; ++i) {
    const SeededProduct& p = catalogue[i];
    InGameProductInfo* info = reply.add_product_list();
    Describe(p, info);
    info->set_is_purchasable(p.is_purchasable);
    info->set_original_price(p.original_price);
    info->set_product_price(CentsOf(p.discount_price));
    info->set_accuracy(kEnumCurrencyAccuracyCent);
    info->set_category(p.category);
    info->set_product_thumbnail(p.thumbnail);
    DiscountInfo* discount = info->mutable_discount_info();
    discount->set_discount_off(p.discount_off);
    discount->set_discount_price(p.discount_price);
    if (EnumDiscountType_IsValid(p.discount_type)) {
      discount->set_type(static_cast<EnumDiscountType>(p.discount_type));
    }
  }
  reply.set_result(0);
  reply.set_total_count(static_cast<uint32_t>(total));
  reply.set_next_page_begin(static_cast<uint32_t>(s.stuck_paging ? from : end));
  return reply.SerializeAsString();
}

std::string InGamePurchasePurchaseProducts(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  PurchaseProductsRequest request;
  PurchaseProductsResponse reply;
  std::lock_guard<std::mutex> hold(state.lock_);
  if (!request.ParseFromString(call.body) || request.product_list_size() == 0) {
    return Answer(kInvalidRequest, reply);
  }
  if (int32_t code = TakeScripted(state, call.method)) {
    return Answer(code, reply);
  }
  const std::vector<SeededProduct>& catalogue =
      state.products_[request.velk_game_id()];
  SandboxBackend::State::PurchaseOrder order;
  order.game_id = request.velk_game_id();
  order.velk_id = request.velk_id();
  order.to_assets = request.velk_add_to_assets();
  for (const InGameProductInfo& item : request.product_list()) {
    const SeededProduct* p = FindProduct(catalogue, item.product_id());
    if (p == nullptr || !p->is_purchasable)
      return Answer(kInvalidRequest, reply);
    if (item.product_price() != CentsOf(p->discount_price)) {
      return Answer(kPriceNotMatch, reply);
    }
    order.items.emplace_back(item.product_id(), item.product_num());
    InGameProductInfo* out = reply.add_product_list();
    Describe(*p, out);
    out->set_product_num(item.product_num());
    out->set_product_price(item.product_price());
  }
  const std::string id =
      "sandbox-order-" + std::to_string(state.next_purchase_order_++);
  state.purchase_orders_[id] = std::move(order);
  reply.set_velk_order_id(id);
  reply.set_extra_info("sandbox");
  reply.set_currency_type(request.currency_type());
  reply.set_accuracy(request.accuracy());
  return Answer(0, reply);
}

std::string InGamePurchaseQueryAndDeliver(SandboxBackend::State& state,
                                          const DecodedCall& call) {
  QueryAndDeliverRequest request;
  QueryAndDeliverResponse reply;
  std::lock_guard<std::mutex> hold(state.lock_);
  if (!request.ParseFromString(call.body)) {
    return Answer(kInvalidRequest, reply);
  }
  // A scripted code comes with the paid order all the same, as a backend
  // that fails late would send it; it changes nothing.
  const int32_t code = TakeScripted(state, call.method);
  reply.set_order_id(request.velk_order_id());
  auto found = state.purchase_orders_.find(request.velk_order_id());
  const InGamePurchaseSwitches& s = state.purchase_switches_;
  if (found == state.purchase_orders_.end() || s.unknown_order_state) {
    // The service files this code under the state, which lists no such
    // value: it travels as a number the schema does not know.
    reply.GetReflection()->MutableUnknownFields(&reply)->AddVarint(
        5, kOrderIllegal);
    return Answer(code, reply);
  }
  if (s.unpaid) {
    reply.set_order_state(PaymentState_BuyGoodsOk);
    return Answer(code, reply);
  }
  SandboxBackend::State::PurchaseOrder& order = found->second;
  if (code == 0 && order.to_assets && !order.delivered) {
    auto& inventory = state.assets_[{order.game_id, order.velk_id}];
    for (const auto& [product_id, count] : order.items) {
      SeededAsset asset;
      asset.asset_id = state.next_asset_id_++;
      asset.product_id = product_id;
      asset.quantity = count;
      asset.origin = kOriginPurchase;
      inventory.push_back(asset);
      order.asset_ids.push_back(asset.asset_id);
    }
  }
  if (code == 0) order.delivered = true;
  reply.set_order_state(PaymentState_PayOk);
  for (size_t i = 0; i < order.items.size(); ++i) {
    InGameProductInfo* item = reply.add_product_list();
    item->set_product_id(order.items[i].first);
    item->set_product_num(order.items[i].second);
    if (i < order.asset_ids.size()) item->set_asset_id(order.asset_ids[i]);
  }
  return Answer(code, reply);
}

std::string InGamePurchaseFinishPurchase(SandboxBackend::State& state,
                                         const DecodedCall& call) {
  FinishPurchaseRequest request;
  FinishPurchaseResponse reply;
  std::lock_guard<std::mutex> hold(state.lock_);
  if (!request.ParseFromString(call.body)) {
    return Answer(kInvalidRequest, reply);
  }
  if (int32_t code = TakeScripted(state, call.method)) {
    return Answer(code, reply);
  }
  if (state.purchase_orders_.count(request.velk_order_id()) == 0) {
    return Answer(kOrderIllegal, reply);
  }
  reply.set_order_id(state.purchase_switches_.finish_other_order
                         ? request.velk_order_id() + "-other"
                         : request.velk_order_id());
  return Answer(0, reply);
}

void SandboxBackend::SeedProducts(uint64_t game_id,
                                  std::vector<SeededProduct> products) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->products_[game_id] = std::move(products);
}

void SandboxBackend::SetInGamePurchaseSwitches(
    const InGamePurchaseSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->purchase_switches_ = switches;
}

void SandboxBackend::ScriptInGamePurchaseResults(const std::string& method,
                                                 std::vector<int32_t> results) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto& queue =
      state_->scripted_purchase_results_["InGamePurchaseServer." + method];
  queue.insert(queue.end(), results.begin(), results.end());
}

}  // namespace velk::sandbox
