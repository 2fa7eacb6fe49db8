// "PriceServer": the price of one product of a game, from the seeded
// catalogue, with the backend's clock.
#include <ctime>

#include "price_message.pb.h"
#include "sandbox/backend/services/rpc_services.h"

namespace velk::sandbox {
namespace {

constexpr uint32_t kBadRequest = 2000002;
constexpr uint32_t kUnknownProduct = 2200001;

void FillDiscount(const SeededPrice& seed, uint32_t cents_off,
                  velk::DiscountPrice* out) {
  out->set_discount_type(static_cast<velk::EnumDiscountType>(
      velk::EnumDiscountType_IsValid(seed.discount_type) ? seed.discount_type
                                                         : 0));
  out->set_cur_price(seed.cur_price - static_cast<float>(cents_off) / 100);
  out->set_cur_price_for_coinvale(seed.cur_price_for_coinvale);
  out->set_begin_time(seed.begin_time);
  out->set_end_time(seed.end_time);
}

}  // namespace

std::string PriceGetProductPrice(SandboxBackend::State& state,
                                 const DecodedCall& call) {
  velk::GetProductPriceRequest in;
  velk::GetProductPriceResponse out;
  if (!in.ParseFromString(call.body)) {
    out.set_result(kBadRequest);
    return out.SerializeAsString();
  }
  std::lock_guard<std::mutex> hold(state.lock_);
  const PriceSwitches& sw = state.price_switches_;
  auto found = state.prices_.find(
      {in.product().game_id(), in.product().product_id()});
  if (found == state.prices_.end()) {
    out.set_result(kUnknownProduct);
    return out.SerializeAsString();
  }
  const SeededPrice& seed = found->second;
  out.set_result(0);
  out.set_xkqid(sw.other_xkqid ? in.xkqid() + 1 : in.xkqid());
  if (!sw.omit_cur_time) {
    out.set_cur_time(sw.cur_time != 0
                         ? sw.cur_time
                         : static_cast<uint32_t>(std::time(nullptr)));
  }
  if (sw.omit_product) return out.SerializeAsString();
  velk::ProductInfo* p = out.mutable_product();
  p->set_game_id(seed.game_id);
  p->set_product_id(seed.product_id);
  if (!sw.omit_state) p->set_state(seed.state);
  p->set_product_name(seed.name);
  p->set_product_desc(seed.desc);
  p->set_product_url(seed.url);
  p->set_product_category(seed.category);
  p->set_currency(seed.currency);
  p->set_original_price(seed.original_price);
  p->set_original_price_for_coinvale(seed.original_price_for_coinvale);
  if (velk::EnumLimitType_IsValid(seed.limit_type)) {
    p->set_limit_type(static_cast<velk::EnumLimitType>(seed.limit_type));
  }
  p->set_downloadable_time(seed.downloadable_time);
  FillDiscount(seed, 0, p->mutable_discount_price());
  for (uint32_t i = 0; i < seed.discount_count; ++i) {
    FillDiscount(seed, i, p->add_discount_price_list());
  }
  return out.SerializeAsString();
}

void SandboxBackend::SeedPrice(const SeededPrice& price) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->prices_[{price.game_id, price.product_id}] = price;
}

void SandboxBackend::SetPriceSwitches(const PriceSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->price_switches_ = switches;
}

}  // namespace velk::sandbox
