// The payment component turns the backend's gift, cart-price, purchase and
// cancellation replies into JSON documents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/store/payment_json.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace {

// Takes one reply the whole way: parse, build the document with the reply's own result code, then
// write it as text, which is dropped.
template <typename Reply>
void Document(const std::string& bytes,
              Json::Value (*document)(int64_t, const Reply&)) {
  Reply reply;
  // Fails on malformed bytes and on a missing required field; only this reply type is given up,
  // and the caller goes on to the next.
  if (!reply.ParseFromString(bytes)) return;
  velk::payment_json::CompactText(document(reply.result(), reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // No byte picks the type: the same input is tried as all four replies in turn, and one input may
  // parse as several of them.
  Document<velk::QueryUserGiftResponse>(bytes,
                                        &velk::payment_json::GiftListDocument);
  Document<velk::GetShoppingCartPriceResponse>(
      bytes, &velk::payment_json::CartPriceDocument);
  Document<velk::BuyShoppingCartResponse>(bytes,
                                          &velk::payment_json::BuyCartDocument);
  Document<velk::CancelShoppingCartOrderResponse>(
      bytes, &velk::payment_json::CancelCartDocument);
  return 0;
}
