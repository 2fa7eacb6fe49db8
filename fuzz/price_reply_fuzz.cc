// The price service's reply comes off the network; what the cache keeps of
// it is copied into fixed fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_product_price_pimpl.h"
#include "velk/share/proto/cs/price_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::GetProductPriceResponse reply;
  if (!reply.ParseFromArray(data, static_cast<int>(size))) return 0;
  velk::QueryProductPriceOutside outside;
  outside.platform_account = [] { return uint64_t{900}; };
  outside.wall_clock_s = [] { return uint32_t{1000000}; };
  // Posted tasks are dropped, so only the work done directly inside the calls below is exercised.
  outside.post = [](std::function<void()>) {};
  auto price = std::make_shared<velk::QueryProductPrice::Pimpl>(outside);
  if (!price->AddProductPriceInfo(reply)) return 0;
  // The lookup uses the ids the reply itself carries, so it asks for the entry just added.
  const uint64_t game_id = reply.product().game_id();
  const auto product_id = static_cast<uint32_t>(reply.product().product_id());
  auto record = std::make_unique<velk::ProductPriceRecord>();
  if (price->GetSingleProductInfo(game_id, product_id, record.get()) != 0) {
    return 0;
  }
  // strlen runs to the first NUL, so each text must have been terminated within its fixed field
  // when copied; otherwise the read goes on past it.
  size_t total = std::strlen(record->product_name) +
                 std::strlen(record->product_desc) +
                 std::strlen(record->product_url) +
                 std::strlen(record->product_category) +
                 std::strlen(record->currency);
  // The stored count is the only bound here, so it must not exceed the length of the discount
  // list, however many discounts the reply held.
  for (uint32_t i = 0; i < record->discount_count; ++i) {
    total += record->discount_price_list[i].begin_time & 1;
  }
  return total == SIZE_MAX ? 1 : 0;
}
