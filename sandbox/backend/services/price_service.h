// "PriceServer": the product prices a test seeds and how the answers bend.
// What tests seed and switch; the handlers live in price_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_PRICE_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_PRICE_SERVICE_H_

#include <cstdint>
#include <string>

namespace velk::sandbox {

// One product price of "PriceServer.GetProductPrice". The discount list
// holds `discount_count` entries, the n-th (from 0) priced cur_price - n
// cents; `url` may be longer than a client keeps.
struct SeededPrice {
  uint64_t game_id = 0;
  uint64_t product_id = 0;
  uint32_t state = 1;
  std::string name;
  std::string desc;
  std::string url;
  std::string category;
  std::string currency = "USD";
  float original_price = 0;
  uint32_t original_price_for_coinvale = 0;
  int32_t discount_type = 1;
  float cur_price = 0;
  uint32_t cur_price_for_coinvale = 0;
  uint32_t begin_time = 0;
  uint32_t end_time = 0;
  int32_t limit_type = 0;
  uint32_t downloadable_time = 0;
  uint32_t discount_count = 1;
};

// How "PriceServer.GetProductPrice" bends its answers (nothing at start).
struct PriceSwitches {
  bool other_xkqid = false;  // names the asked account + 1
  bool omit_product = false;
  bool omit_cur_time = false;
  bool omit_state = false;
  uint32_t cur_time = 0;  // the backend clock it names; 0 the real one
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_PRICE_SERVICE_H_
