// The payment component reads JSON parameter texts from its callers: the
// gift query, the cart price, the cart purchase and the cancellation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/store/payment_json.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  int32_t gift_type = 0;
  velk::payment_json::ReadGiftQuery(text, &gift_type, &error);
  velk::GetShoppingCartPriceRequest price;
  if (velk::payment_json::ReadCartPriceParams(text, &price, &error)) {
    price.SerializePartialAsString();
  }
  velk::BuyShoppingCartRequest cart;
  if (velk::payment_json::ReadBuyCartParams(text, &cart, &error)) {
    cart.SerializePartialAsString();
  }
  velk::CancelShoppingCartOrderRequest cancel;
  velk::payment_json::ReadCancelCartParams(text, &cancel, &error);
  return 0;
}
