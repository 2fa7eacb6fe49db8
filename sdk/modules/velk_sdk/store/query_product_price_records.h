// The records of the product-price cache: what a caller asks, the one-shot
// result of a query, and the cached price copied out whole.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_RECORDS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "sdk/common/velk_event.h"

namespace velk {

inline constexpr int32_t kCallResultQuerySingleProductPrice = 203001;

inline constexpr size_t kProductNameSize = 256;  // with the NUL
inline constexpr size_t kProductDescSize = 256;
inline constexpr size_t kProductUrlSize = 512;
inline constexpr size_t kProductCategorySize = 256;
inline constexpr size_t kProductCurrencySize = 32;
inline constexpr size_t kProductDiscountSlots = 256;

struct VelkQueryProductPriceRequest {
  uint64_t game_id = 0;
  uint32_t product_id = 0;
  // Answer from a fresh cached price, when there is one, without the backend.
  bool cache = false;
};

// No list query exists; the operation that takes it answers 0.
struct VelkQueryProductListPriceRequest {};

// The outcome of one query, under its tag: `result` 0 when the price was
// stored or a fresh one was found, else why not; `game_id` and `product_id`
// name what was asked.
struct VelkQuerySingleProductPriceResponse
    : VelkEvent<kCallResultQuerySingleProductPrice> {
  uint32_t product_id = 0;
  uint32_t tag = 0;
};

struct ProductDiscountEntry {
  int32_t discount_type = 0;  // EnumDiscountType
  int32_t validity_type = 0;
  float cur_price = 0;
  uint32_t cur_price_for_coinvale = 0;
  uint32_t begin_time = 0;
  uint32_t end_time = 0;
  uint64_t activity_id = 0;
  uint32_t duration = 0;
  uint32_t expire_time = 0;
};

// One fixed block, so a cached price is copied out without allocation. Texts
// are NUL-terminated UTF-8, cut at a character boundary when too long.
struct ProductPriceRecord {
  uint32_t state = 0;
  uint64_t game_id = 0;
  uint32_t product_id = 0;
  char product_name[kProductNameSize] = {};
  char product_desc[kProductDescSize] = {};
  char product_url[kProductUrlSize] = {};
  char product_category[kProductCategorySize] = {};
  char currency[kProductCurrencySize] = {};
  float original_price = 0;
  uint32_t original_price_for_coinvale = 0;
  ProductDiscountEntry discount_price;  // the current discount
  int32_t limit_type = 0;               // EnumLimitType
  uint32_t downloadable_time = 0;
  uint32_t server_time = 0;     // the backend's clock, seconds
  uint32_t discount_count = 0;  // slots used, at most kProductDiscountSlots
  ProductDiscountEntry discount_price_list[kProductDiscountSlots] = {};
  uint32_t cache_time = 0;  // local wall clock when stored, seconds
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_RECORDS_H_
