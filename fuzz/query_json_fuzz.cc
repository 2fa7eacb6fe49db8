// The query-protocol manager reads JSON from its callers and the
// subscription list from a web service.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_product_price_records.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_results.h"
#include "sdk/modules/velk_sdk/store/query_protocol_json.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"

namespace {

// Starts nothing: every query it is handed is refused.
class NoPrices : public velk::IQueryProductPrice {
 public:
  bool Initialize() override { return true; }
  uint32_t QuerySingleProductPrice(
      const velk::VelkQueryProductPriceRequest&) override {
    return 0;
  }
  uint32_t QueryProductListPrice(
      const velk::VelkQueryProductListPriceRequest&) override {
    return 0;
  }
  bool IsProductHasPriceInfo(uint64_t, uint32_t) override { return false; }
  bool DeleteCachedGamePriceInfo(uint64_t) override { return false; }
  velk::VelkResult GetSingleProductInfo(uint64_t, uint32_t,
                                        velk::ProductPriceRecord*) override {
    // Fails without writing to the record, so a caller must not read it after this result.
    return velk::kFailure;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Static because the price callback returns a reference to it, which must stay valid for as long
  // as the manager may ask.
  static NoPrices prices;
  velk::QueryProtocolOutside outside;
  outside.price = []() -> velk::IQueryProductPrice& { return prices; };
  // Posted tasks are discarded, so the two calls below exercise only what they do before handing
  // work off.
  outside.post = [](std::function<void()>) {};
  auto mgr = std::make_shared<velk::QueryProtocolMgr::Pimpl>(outside);
  mgr->QueryProductPrice(text.c_str());
  mgr->ParseQuerySubscribeWishPlayStateResult(text);

  Json::Value root;
  // getMemberNames accepts only an object or null, so the loop relies on this check letting no
  // other kind of value through.
  if (velk::ParseJsonParameters(text, &root)) {
    uint64_t sum = 0;
    for (const std::string& name : root.getMemberNames()) {
      // Each member is read in all three ways whatever its JSON type, so the converters meet
      // strings, arrays and nested objects too. The unsigned sum simply wraps on overflow.
      sum += velk::JsonGameId(root[name]) + velk::JsonUInt32(root[name]) +
             (velk::JsonTruth(root[name]) ? 1 : 0);
    }
    // Added after the loop, so it is not summed itself; it replaces a "sum" member the input may
    // have had.
    root["sum"] = Json::UInt64(sum);
    char field[velk::kProductPriceJsonSize];
    // The answer grows with the input while the field is fixed, so the size passed must be that of
    // the real array.
    velk::WriteJsonAnswer(root, field, sizeof(field));
  }
  return 0;
}
