// A decrypted in-game purchase reply, read the way the in-game purchase
// component reads it. The first byte picks the call: 0 the product list
// (whose names and descriptions are language JSON), 1 the order creation,
// 2 the delivery, 3 the finish; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"

namespace {

volatile size_t sink;

template <typename Reply>
bool Parse(const uint8_t* data, size_t size, Reply* reply) {
  return reply->ParseFromArray(data, static_cast<int>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t call = data[0] % 4;
  ++data;
  --size;
  if (call == 0) {
    velk::QueryProductListResponse reply;
    if (!Parse(data, size, &reply)) return 0;
    for (const velk::InGameProductInfo& info : reply.product_list()) {
      velk::VelkPurchaseProductInfo record =
          velk::ProductRecordOf(info, "zh_CN");
      sink = sink + record.name.size() + record.description.size() +
             record.currency_type.size() + record.product_id;
    }
    sink = sink + reply.next_page_begin() + reply.total_count();
  } else if (call == 1) {
    velk::PurchaseProductsResponse reply;
    if (!Parse(data, size, &reply)) return 0;
    for (const velk::InGameProductInfo& info : reply.product_list()) {
      uint32_t cents = 0;
      sink = sink + info.product_price() + info.product_name().size() +
             velk::PriceInCents(info.original_price(), &cents) + cents;
    }
  } else if (call == 2) {
    velk::QueryAndDeliverResponse reply;
    if (!Parse(data, size, &reply)) return 0;
    sink = sink + static_cast<size_t>(velk::DeliveredOrderState(reply));
    for (const velk::InGameProductInfo& info : reply.product_list()) {
      sink = sink + info.asset_id() + info.product_num();
    }
  } else {
    velk::FinishPurchaseResponse reply;
    if (!Parse(data, size, &reply)) return 0;
    sink = sink + reply.order_id().size();
  }
  return 0;
}
