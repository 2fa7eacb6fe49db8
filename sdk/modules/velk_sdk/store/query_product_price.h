// The product-price cache of the store: prices asked from the backend per
// game and product, kept for the platform's pages and the purchase code.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_result.h"

namespace velk {

// The store's records, declared with the price cache.
struct VelkQueryProductPriceRequest;
struct VelkQueryProductListPriceRequest;
struct ProductPriceRecord;

// The order of the operations is the binary interface, the destructor first.
class IQueryProductPrice {
 public:
  virtual ~IQueryProductPrice() = default;
  virtual bool Initialize() = 0;
  // The query's tag, 0 when none was started.
  virtual uint32_t QuerySingleProductPrice(
      const VelkQueryProductPriceRequest& request) = 0;
  virtual uint32_t QueryProductListPrice(
      const VelkQueryProductListPriceRequest& request) = 0;
  virtual bool IsProductHasPriceInfo(uint64_t game_id, uint32_t product_id) = 0;
  virtual bool DeleteCachedGamePriceInfo(uint64_t game_id) = 0;
  virtual VelkResult GetSingleProductInfo(uint64_t game_id, uint32_t product_id,
                                          ProductPriceRecord* info) = 0;
};

// Any thread; the cache's lock is the implementation's.
class QueryProductPrice : public IQueryProductPrice {
 public:
  class Pimpl;

  // Runs Initialize on every call, so the cache is ready whoever asks first.
  static QueryProductPrice& Instance();

  // Over `pimpl`; a null one answers neutral values.
  explicit QueryProductPrice(std::shared_ptr<Pimpl> pimpl);
  ~QueryProductPrice() override;
  QueryProductPrice(const QueryProductPrice&) = delete;
  QueryProductPrice& operator=(const QueryProductPrice&) = delete;

  bool Initialize() override;
  uint32_t QuerySingleProductPrice(
      const VelkQueryProductPriceRequest& request) override;
  uint32_t QueryProductListPrice(
      const VelkQueryProductListPriceRequest& request) override;
  bool IsProductHasPriceInfo(uint64_t game_id, uint32_t product_id) override;
  bool DeleteCachedGamePriceInfo(uint64_t game_id) override;
  VelkResult GetSingleProductInfo(uint64_t game_id, uint32_t product_id,
                                  ProductPriceRecord* info) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRODUCT_PRICE_H_
