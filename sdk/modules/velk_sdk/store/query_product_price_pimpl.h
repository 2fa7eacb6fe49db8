// The product-price cache's implementation, for the object and its tests.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk/store/query_product_price.h"
#include "sdk/modules/velk_sdk/store/query_product_price_records.h"
#include "sdk/modules/velk_share/service/invoke.h"

namespace velk {

class GetProductPriceResponse;

// A cached price younger than this many seconds answers a query that asks
// for the cache (83 hours 20 minutes).
inline constexpr uint32_t kDefaultPriceFreshSeconds = 300000;

// What the cache needs of the rest of the library; tests pass their own.
struct QueryProductPriceOutside {
  // The signed-in player's platform account; 0 while unknown.
  std::function<uint64_t()> platform_account;
  // Seconds since 1970, low 32 bits.
  std::function<uint32_t()> wall_clock_s;
  uint32_t fresh_limit_s = kDefaultPriceFreshSeconds;
  std::function<void(std::function<void()>)> post;
  service::TypedCall invoke;

  static QueryProductPriceOutside Library();
};

// Any thread. `lock_` guards the cache and the account; call results leave
// through the callback manager and are never fired under the lock.
class QueryProductPrice::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(QueryProductPriceOutside outside);

  bool Initialize();
  uint32_t QuerySingleProductPrice(const VelkQueryProductPriceRequest& request);
  uint32_t QueryProductListPrice(const VelkQueryProductListPriceRequest&);
  bool IsProductHasPriceInfo(uint64_t game_id, uint32_t product_id);
  bool DeleteCachedGamePriceInfo(uint64_t game_id);
  VelkResult GetSingleProductInfo(uint64_t game_id, uint32_t product_id,
                                  ProductPriceRecord* info);

  // The task body: asks the backend unless a fresh price may answer, and
  // fires 203001 under `tag`.
  void DoQuerySingleProductPrice(const VelkQueryProductPriceRequest& request,
                                 uint32_t tag);
  // Stores a reply's price; false, with the cache untouched, when the reply
  // lacks the server time or the product's state, game or product id.
  bool AddProductPriceInfo(const GetProductPriceResponse& reply);

 private:
  const QueryProductPriceOutside outside_;
  std::mutex lock_;
  bool initialised_ = false;
  uint64_t xkq_id_ = 0;
  std::map<uint64_t, std::map<uint32_t, std::unique_ptr<ProductPriceRecord>>>
      cache_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_PIMPL_H_
