// "PriceServer": the price of one product of a game, from the seeded
// catalogue, with the backend's clock; and the price of a shopping cart,
// priced from the in-game purchase catalogue with activities and gifts.
#include "sandbox/backend/services/price_service.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk::sandbox {
namespace {

// Prices single products from the seeded price map and whole carts from the purchase catalogue,
// with both handlers holding the state's lock throughout. Cart sums are kept in whole cents and
// turned into float units only when written to the reply. Gifts are taken off each line first and
// then off the total, through ApplyGift. The price switches bend the single-product reply, while
// the cart takes only the fixed clock from them.
constexpr uint32_t kBadRequest = 2000002;
constexpr uint32_t kUnknownProduct = 2200001;

// Takes `cents_off` from the current price only; the coinvale price stays as seeded. A discount
// type outside the enum becomes 0.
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

// Cents of a catalogue price, as the in-game purchase service counts them.
uint32_t Cents(float price) {
  // Rounding matters because a float price may lie just below its cents: 19.99f times 100 is about
  // 1998.99998, which a plain cast would cut to 1998 instead of 1999.
  return static_cast<uint32_t>(std::llround(static_cast<double>(price) * 100));
}

float Units(uint32_t cents) { return static_cast<float>(cents) / 100; }

// Takes the account's gift `code` off `*cents`, recording how in `use`; a
// gift the account does not hold takes nothing off.
void ApplyGift(const std::vector<SeededGift>& gifts, const std::string& code,
               uint32_t* cents, velk::UseGiftInfo* use) {
  // Recorded before the lookup, so the reply names the code even when the account does not hold
  // it.
  use->set_gift(code);
  auto held = std::find_if(gifts.begin(), gifts.end(),
                           [&](const SeededGift& g) { return g.gift == code; });
  if (held == gifts.end()) {
    use->set_used_state(velk::GiftUsedState_Unknown);
    return;
  }
  // Capped at what is left, because the unsigned subtraction below would wrap: a gift of 500 on
  // 300 cents takes off 300 and leaves 0.
  const uint32_t off = std::min(held->value_cents, *cents);
  use->set_old_price(Units(*cents));
  *cents -= off;
  use->set_cur_price(Units(*cents));
  use->set_used_state(velk::GiftUsedState_Locked);
  velk::AuditInfo* audit = use->mutable_audit_info();
  audit->set_sponsor(1);
  // The audit tells what was really taken off, not the gift's face value.
  audit->set_value(Units(off));
  audit->set_value_for_coinvale(off);
}

}  // namespace

std::string PriceGetProductPrice(SandboxBackend::State& state,
                                 const DecodedCall& call) {
  using Reply = velk::GetProductPriceResponse;
  return ServeCall<velk::GetProductPriceRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::GetProductPriceRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const PriceSwitches& sw = state.price_switches_;
        auto found = state.prices_.find(
            {in.product().game_id(), in.product().product_id()});
        if (found == state.prices_.end()) {
          // The unknown product's reply holds the code alone, without account or clock.
          out.set_result(kUnknownProduct);
          return;
        }
        const SeededPrice& seed = found->second;
        out.set_result(0);
        out.set_xkqid(sw.other_xkqid ? in.xkqid() + 1 : in.xkqid());
        if (!sw.omit_cur_time) {
          // A nonzero switch pins the clock, so tests can place it inside or outside a discount's
          // time span.
          out.set_cur_time(sw.cur_time != 0
                               ? sw.cur_time
                               : static_cast<uint32_t>(std::time(nullptr)));
        }
        // Ends the reply with result, account and clock already set.
        if (sw.omit_product) return;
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
        // An invalid limit type leaves the field unset, where an invalid discount type is replaced
        // by 0.
        if (velk::EnumLimitType_IsValid(seed.limit_type)) {
          p->set_limit_type(static_cast<velk::EnumLimitType>(seed.limit_type));
        }
        p->set_downloadable_time(seed.downloadable_time);
        FillDiscount(seed, 0, p->mutable_discount_price());
        // Each list entry is a cent cheaper than the one before, which makes them distinguishable:
        // from 9.99 a count of 3 gives 9.99, 9.98 and 9.97.
        for (uint32_t i = 0; i < seed.discount_count; ++i) {
          FillDiscount(seed, i, p->add_discount_price_list());
        }
      });
}

std::string PriceGetShoppingCartPrice(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  using Reply = velk::GetShoppingCartPriceResponse;
  return ServeCall<velk::GetShoppingCartPriceRequest, Reply>(
      state, call, PaymentShape<Reply>(kBadRequest),
      [&](const velk::GetShoppingCartPriceRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        // An account without gifts gets an empty list here, so its codes are answered as unknown.
        const std::vector<SeededGift>& gifts = state.gifts_[in.xkqid()];
        uint32_t total_original = 0;
        uint32_t total_final = 0;
        std::string currency;
        for (const velk::CommodityPurchasingInfo& line : in.commodity_list()) {
          const std::vector<SeededProduct>& catalogue =
              state.products_[line.game_id()];
          auto p =
              std::find_if(catalogue.begin(), catalogue.end(),
                           [&](const SeededProduct& product) {
                             return product.product_id == line.product_id();
                           });
          if (p == catalogue.end()) {
            // One unknown product fails the whole cart. Clearing drops the lines priced so far and
            // has to come before the result is set, or it would wipe that too.
            out.Clear();
            out.set_result(kUnknownProduct);
            return;
          }
          velk::CommodityPurchasingInfo* c = out.add_commodity_list();
          c->set_game_id(line.game_id());
          c->set_product_id(line.product_id());
          c->set_num(line.num());
          c->set_currency(p->currency);
          c->set_product_name(p->name_json);
          c->set_product_desc(p->desc_json);
          c->set_product_url(p->picture);
          c->set_product_category(p->category);
          const uint32_t original = Cents(p->original_price) * line.num();
          // The discount price applies whether or not the line names an activity; the activity
          // block below only describes it.
          uint32_t final_cents = Cents(p->discount_price) * line.num();
          if (line.has_activity_info()) {
            velk::ActivityInfo* a = c->mutable_activity_info();
            a->set_activity_id(line.activity_info().activity_id());
            a->set_old_price(p->original_price);
            a->set_cur_price(p->discount_price);
            if (velk::EnumDiscountType_IsValid(p->discount_type)) {
              a->set_discount_type(
                  static_cast<velk::EnumDiscountType>(p->discount_type));
            }
          }
          for (const velk::UseGiftInfo& use : line.use_gift_list()) {
            // Gifts come off the line's sum, not each piece, and each works on what the last one
            // left: two pieces at 5.00 make 1000 cents, a gift of 300 leaves 700, and one of 800
            // then takes just 700.
            ApplyGift(gifts, use.gift(), &final_cents, c->add_use_gift_list());
          }
          c->set_original_price_for_coinvale(original);
          c->set_final_price_for_coinvale(final_cents);
          c->set_original_price(Units(original));
          c->set_final_price(Units(final_cents));
          total_original += original;
          total_final += final_cents;
          // The total carries the currency of the last line; an empty cart leaves it empty with
          // sums of 0.
          currency = p->currency;
        }
        velk::TotalPurchasingInfo* total = out.mutable_total_info();
        for (const velk::UseGiftInfo& use : in.total_info().use_gift_list()) {
          // Works on the sum of the lines' final prices, so these gifts reduce the total without
          // changing any line.
          ApplyGift(gifts, use.gift(), &total_final,
                    total->add_use_gift_list());
        }
        total->set_original_price_for_coinvale(total_original);
        total->set_final_price_for_coinvale(total_final);
        total->set_original_price(Units(total_original));
        total->set_final_price(Units(total_final));
        total->set_currency(currency);
        out.set_result(0);
        out.set_xkqid(in.xkqid());
        const PriceSwitches& sw = state.price_switches_;
        out.set_cur_time(sw.cur_time != 0
                             ? sw.cur_time
                             : static_cast<uint32_t>(std::time(nullptr)));
      });
}

// Files the price under its own game and product id, replacing an earlier one for the same pair.
void SandboxBackend::SeedPrice(const SeededPrice& price) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->prices_[{price.game_id, price.product_id}] = price;
}

void SandboxBackend::SetPriceSwitches(const PriceSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->price_switches_ = switches;
}

}  // namespace velk::sandbox
