#include "sdk/modules/velk_sdk/store/query_product_price.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the store feature. Until it does, pimpl_
// stays null and every operation answers its neutral value.

namespace velk {

QueryProductPrice& QueryProductPrice::Instance() {
  static QueryProductPrice price;
  price.Initialize();
  return price;
}

QueryProductPrice::QueryProductPrice() = default;
QueryProductPrice::~QueryProductPrice() = default;

bool QueryProductPrice::Initialize() { return NeutralAnswer<bool>(); }

uint32_t QueryProductPrice::QuerySingleProductPrice(
    const VelkQueryProductPriceRequest&) {
  return NeutralAnswer<uint32_t>();
}

uint32_t QueryProductPrice::QueryProductListPrice(
    const VelkQueryProductListPriceRequest&) {
  return NeutralAnswer<uint32_t>();
}

bool QueryProductPrice::IsProductHasPriceInfo(uint64_t, uint32_t) {
  return NeutralAnswer<bool>();
}

bool QueryProductPrice::DeleteCachedGamePriceInfo(uint64_t) {
  return NeutralAnswer<bool>();
}

VelkResult QueryProductPrice::GetSingleProductInfo(uint64_t, uint32_t,
                                                   ProductPriceRecord*) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
