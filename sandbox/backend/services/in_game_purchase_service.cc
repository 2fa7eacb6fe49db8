// "InGamePurchaseServer": each game's product catalogue, listed page by
// page; orders priced against the catalogue in cents, delivered to the game
// or into the player's assets, and finished.
#include "sandbox/backend/services/in_game_purchase_service.h"

#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"

namespace velk::sandbox {
namespace {

// Carries a purchase from the catalogue to the finished order, over catalogues, orders and assets
// that share one state and one lock. Placing an order checks each item against the game's seeded
// products and stores the order under a new id. The deliver call looks that id up and grants
// assets at most once, and the finish call checks only that the id exists. Each handler runs
// through ServeCall with a shape that names its bad-request code and how a bare code is written
// into its reply type.
constexpr int32_t kInvalidRequest = 2220001;
constexpr int32_t kPriceNotMatch = 2220003;
constexpr int32_t kOrderIllegal = 2080011;
constexpr uint32_t kOriginPurchase = 2;

// A reply carrying `code` in its required `error_code`, or without it.
template <typename Reply>
void Answer(int32_t code, Reply& reply) {
  // INT32_MIN is a marker and not a code, so it has to be caught before the value is written into
  // the field.
  if (code == kPurchaseReplyWithoutCode) {
    reply.clear_error_code();
    reply.set_error_msg("sandbox reply without error_code");
  } else {
    reply.set_error_code(code);
    if (code != 0) reply.set_error_msg("sandbox error " + std::to_string(code));
  }
}

// Fits Answer to the shape's callback, which passes the reply first and a 64-bit code. Narrowing
// keeps kPurchaseReplyWithoutCode intact, because INT32_MIN fits in 32 bits.
template <typename Reply>
void AnswerCode(Reply& reply, int64_t code) {
  Answer(static_cast<int32_t>(code), reply);
}

template <typename Reply>
CallShape<Reply> Shape() {
  return {.bad_request = kInvalidRequest, .answer_code = AnswerCode<Reply>};
}

// The product list keeps its code in `result`.
void AnswerListCode(QueryProductListResponse& reply, int64_t code) {
  // Never empty: an empty plain text does not decrypt.
  reply.set_error_msg("sandbox scripted answer");
  if (code != kPurchaseReplyWithoutCode) {
    reply.set_result(static_cast<int32_t>(code));
  }
}

// Rounds to the nearest cent, because a float price often sits just under its decimal value:
// 19.99f times 100 is about 1998.99998, which a plain cast would cut to 1998 and this turns into
// 1999. The listing and the order check both use it, so a listed price is accepted as it stands.
uint32_t CentsOf(float price) {
  return static_cast<uint32_t>(std::llround(static_cast<double>(price) * 100));
}

// The result points into the catalogue, so use it only while the state's lock is held:
// SeedProducts replaces the vector. With duplicate ids the first product wins.
const SeededProduct* FindProduct(const std::vector<SeededProduct>& catalogue,
                                 uint32_t product_id) {
  for (const SeededProduct& p : catalogue) {
    if (p.product_id == product_id) return &p;
  }
  return nullptr;
}

// Fills what the listing and the order reply have in common. The price is left to the caller,
// since one takes it from the catalogue and the other from the request.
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
  using Reply = QueryProductListResponse;
  return ServeCall<QueryProductListRequest, Reply>(
      state, call,
      {.bad_request = kInvalidRequest, .answer_code = AnswerListCode},
      [&](const QueryProductListRequest& request, Reply& reply) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const std::vector<SeededProduct>& catalogue =
            state.products_[request.velk_game_id()];
        const InGamePurchaseSwitches& s = state.purchase_switches_;
        const size_t total = catalogue.size();
        // A start past the end is clamped to the total and gives an empty page. The page size
        // counts as at least 1, so a switch of 0 still moves forward. With 250 products and pages
        // of 100, starts 0, 100 and 200 end at 100, 200 and 250.
        const size_t from = std::min<size_t>(request.page_begin(), total);
        const size_t end =
            std::min(total, from + std::max<uint32_t>(s.page_size, 1));
        for (size_t i = from; i < end; ++i) {
          const SeededProduct& p = catalogue[i];
          InGameProductInfo* info = reply.add_product_list();
          Describe(p, info);
          info->set_is_purchasable(p.is_purchasable);
          info->set_original_price(p.original_price);
          // This price is in whole cents, as the accuracy below says, while the original and
          // discount prices go out as the seeded floats.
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
        // Without stuck paging the last page gives the total here, so a caller can stop when this
        // reaches total_count.
        reply.set_next_page_begin(
            static_cast<uint32_t>(s.stuck_paging ? from : end));
      });
}

std::string InGamePurchasePurchaseProducts(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  using Reply = PurchaseProductsResponse;
  return ServeCall<PurchaseProductsRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const PurchaseProductsRequest& request, Reply& reply) {
        if (request.product_list_size() == 0) {
          return Answer(kInvalidRequest, reply);
        }
        std::lock_guard<std::mutex> hold(state.lock_);
        const std::vector<SeededProduct>& catalogue =
            state.products_[request.velk_game_id()];
        // Built as a local and stored only after every item has passed, so a refused item leaves
        // no order behind and uses up no order number.
        SandboxBackend::State::PurchaseOrder order;
        order.game_id = request.velk_game_id();
        order.velk_id = request.velk_id();
        order.to_assets = request.velk_add_to_assets();
        for (const InGameProductInfo& item : request.product_list()) {
          const SeededProduct* p = FindProduct(catalogue, item.product_id());
          if (p == nullptr || !p->is_purchasable)
            return Answer(kInvalidRequest, reply);
          // The client has to send back the price in cents: a product seeded at 4.99 needs 499,
          // and 498 or 500 is refused.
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
      });
}

std::string InGamePurchaseQueryAndDeliver(SandboxBackend::State& state,
                                          const DecodedCall& call) {
  using Reply = QueryAndDeliverResponse;
  CallShape<Reply> shape = Shape<Reply>();
  // A scripted code comes with the paid order all the same, as a backend
  // that fails late would send it; it changes nothing.
  shape.serve_answers_code = true;
  return ServeCall<QueryAndDeliverRequest, Reply>(
      state, call, shape,
      [&](const QueryAndDeliverRequest& request, Reply& reply,
          const ScriptedAnswer& script) {
        const int32_t code = static_cast<int32_t>(script.code);
        std::lock_guard<std::mutex> hold(state.lock_);
        reply.set_order_id(request.velk_order_id());
        auto found = state.purchase_orders_.find(request.velk_order_id());
        const InGamePurchaseSwitches& s = state.purchase_switches_;
        // This test has to come before found is dereferenced below, as it also covers the id that
        // was not found.
        if (found == state.purchase_orders_.end() || s.unknown_order_state) {
          // The service files this code under the state, which lists no such
          // value: it travels as a number the schema does not know.
          reply.GetReflection()->MutableUnknownFields(&reply)->AddVarint(
              5, kOrderIllegal);
          // The error code stays the scripted one even here, so an illegal order shows in the
          // state and not in error_code.
          return Answer(code, reply);
        }
        // Returns before the grant below, so asking about an unpaid order delivers nothing and
        // leaves it open for a later call.
        if (s.unpaid) {
          reply.set_order_state(PaymentState_BuyGoodsOk);
          return Answer(code, reply);
        }
        SandboxBackend::State::PurchaseOrder& order = found->second;
        // The delivered flag keeps a repeated call from granting the same goods twice. A non-zero
        // scripted code skips the grant and leaves the flag alone, so a retry after the failure
        // can still deliver.
        if (code == 0 && order.to_assets && !order.delivered) {
          auto& inventory = state.assets_[{order.game_id, order.velk_id}];
          for (const auto& [product_id, count] : order.items) {
            // Each order line becomes one asset with the count as its quantity: 3 of product 7
            // give a single asset of quantity 3.
            SeededAsset asset;
            asset.asset_id = state.next_asset_id_++;
            asset.product_id = product_id;
            asset.quantity = count;
            asset.origin = kOriginPurchase;
            inventory.push_back(asset);
            // Ids are added in the order of the items, which the reply loop below relies on when
            // it pairs them by index.
            order.asset_ids.push_back(asset.asset_id);
          }
        }
        if (code == 0) order.delivered = true;
        reply.set_order_state(PaymentState_PayOk);
        for (size_t i = 0; i < order.items.size(); ++i) {
          InGameProductInfo* item = reply.add_product_list();
          item->set_product_id(order.items[i].first);
          item->set_product_num(order.items[i].second);
          // An order that does not go to the assets, or whose delivery has failed so far, has no
          // ids, and its lines go out without one. Repeated calls after delivery send the same
          // stored ids.
          if (i < order.asset_ids.size())
            item->set_asset_id(order.asset_ids[i]);
        }
        return Answer(code, reply);
      });
}

std::string InGamePurchaseFinishPurchase(SandboxBackend::State& state,
                                         const DecodedCall& call) {
  using Reply = FinishPurchaseResponse;
  return ServeCall<FinishPurchaseRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const FinishPurchaseRequest& request, Reply& reply) {
        std::lock_guard<std::mutex> hold(state.lock_);
        // Neither payment nor delivery is checked, and the order is not changed or removed, so
        // finishing it again gets the same answer.
        if (state.purchase_orders_.count(request.velk_order_id()) == 0) {
          return Answer(kOrderIllegal, reply);
        }
        reply.set_order_id(state.purchase_switches_.finish_other_order
                               ? request.velk_order_id() + "-other"
                               : request.velk_order_id());
        return Answer(0, reply);
      });
}

// Replaces the game's whole catalogue. Orders already placed keep their own ids and counts, so
// they can still be delivered.
void SandboxBackend::SeedProducts(uint64_t game_id,
                                  std::vector<SeededProduct> products) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->products_[game_id] = std::move(products);
}

// Overwrites all switches at once: a field the caller leaves at its default turns that behaviour
// off again.
void SandboxBackend::SetInGamePurchaseSwitches(
    const InGamePurchaseSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->purchase_switches_ = switches;
}

void SandboxBackend::ScriptInGamePurchaseResults(const std::string& method,
                                                 std::vector<int32_t> results) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Each result is added as a run of its own, in the order given, under the full name of service
  // and method.
  for (int32_t result : results) {
    ScriptedRun run;
    run.answer.code = result;
    state_->script_.Add("InGamePurchaseServer." + method, run);
  }
}

}  // namespace velk::sandbox
