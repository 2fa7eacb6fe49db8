// The in-game purchase component behind the public object: the product list
// and its cache, the orders from the backend's creation through the
// platform's purchase window to delivery and finish. Entries run on the
// game's thread, the backend calls in pool tasks that look their order up
// again by event tag when the call is back.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/in_game_purchase_outside.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"

namespace velk {

class InGameProductInfo;
class PurchaseProductsResponse;
class QueryAndDeliverResponse;

inline constexpr int32_t kProductListQosId = 20003;
inline constexpr int32_t kPurchaseOrderQosId = 20001;
// No window within this long after the creation began ends the order.
inline constexpr uint64_t kPurchaseWindowTimeoutMs = 15000;
// A purchase window that could not be created; the family has no name for it.
inline constexpr VelkResult kErrorInGamePurchaseWindowCreateFailed =
    static_cast<VelkResult>(8012);

// Order states.
enum PurchaseOrderState : int32_t {
  kOrderNew = 0,
  kOrderCreated = 100,
  kOrderPaid = 200,
  kOrderDelivered = 300,
  kOrderFinished = 400,
  kOrderFinishFailed = 401,
};

// The text of `language_code` in a JSON object of texts by language; empty
// when either is empty, the text is no JSON object or holds no such member,
// or the member is neither a string nor a boolean. Never throws.
std::string GetStringValueAccordingLanguageCode(
    const std::string& json_param, const std::string& language_code);

// The game's record of one product of a product-list reply, its texts in
// `language`.
VelkPurchaseProductInfo ProductRecordOf(const InGameProductInfo& info,
                                        const std::string& language);

// The order state of a delivery reply as the backend sent it, also a code
// the state's enumeration does not list (kept aside by the parse).
int64_t DeliveredOrderState(const QueryAndDeliverResponse& reply);

// The price in cents of a unit price in currency units, rounded to the
// nearest cent; false for a price that is negative, not a number or beyond
// 32 bits of cents.
bool PriceInCents(float price, uint32_t* cents);

// Thread: the entries on the game's thread, the Do methods on pool threads.
// `lock_` (recursive: the helpers take it again under their callers) guards
// the product cache, the order map and the products address; events and QoS
// records go out while it may be held, since neither calls back.
class VelkInGamePurchase::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  struct OrderInfo {
    std::vector<VelkProductItem> cart_items;
    std::vector<uint32_t> cart_cents;  // the unit price of each cart item
    std::vector<VelkAssetInfo> delivered_assets;
    std::string currency_type;
    std::string user_data;
    std::string order_id;
    int32_t order_state = kOrderNew;
    bool is_window_created = false;
    bool is_rebuilt = false;
    bool is_free_order = false;
    bool is_delivery_to_assets = false;
    // The platform closed the window while the order waited for its finish.
    bool is_window_closed = false;
    int32_t purchase_kind = 0;
    int32_t qos_step = 0;
    int32_t last_result = 0;
    // Times on the 64-bit clock; 0 until the stage happened.
    uint64_t create_start_tick = 0;
    uint64_t create_end_tick = 0;
    uint64_t window_tick = 0;
    uint64_t deliver_start_tick = 0;
    uint32_t create_ms = 0;
    uint32_t window_wait_ms = 0;
    uint32_t pay_ms = 0;
    uint32_t deliver_ms = 0;
    uint32_t finish_ms = 0;
    uint32_t total_ms = 0;
  };

  // The pipe of a game is its id plus this, modulo 2^32.
  static constexpr uint32_t kPlatformPipeIdBase = 1500000000;

  explicit Pimpl(InGamePurchaseOutside outside);

  // Game's thread.
  bool Initialize();
  void SetProductsUrl(const std::string& url);
  void Update(uint64_t now);
  VelkResult AsyncRequestAllPurchasableProducts(const std::string& user_data);
  VelkResult AsyncRequestAllProducts(const std::string& user_data);
  VelkResult GetProductInfo(uint32_t product_id,
                            VelkPurchaseProductInfo* product);
  VelkResult AsyncPurchaseProducts(const VelkArray<VelkProductItem>& cart,
                                   const std::string& user_data);
  VelkResult AsyncPurchaseProductsToAssets(
      const VelkArray<VelkProductItem>& cart, const std::string& user_data);
  VelkResult AsyncFinishOrder(const std::string& order_id,
                              const std::string& user_data);
  void ReceiveInGamePurchaseWindowCreate(uint32_t result,
                                         const std::string& order_id);
  void ReceiveInGamePurchaseResult(uint32_t result, const std::string& order_id,
                                   bool is_delivery_to_assets);
  void ReceiveInGamePurchaseWindowClose(uint32_t result,
                                        const std::string& order_id);

  // Any thread.
  uint32_t IsOrderIDExist(const std::string& order_id);
  bool UpdateOrderStatus(uint32_t tag, int32_t state);
  void RemoveOrderInfo(uint32_t tag);
  std::string products_url();
  size_t order_count();
  // A copy of the order under `tag`; false when there is none.
  bool OrderOf(uint32_t tag, OrderInfo* order);

  // Pool threads.
  void DoRequestAllPurchasableProducts(bool only_purchasable,
                                       const std::string& user_data);
  void DoCreateOrder(uint32_t tag);
  void DoQueryAndDeliverOrder(uint32_t tag);
  void DoFinishOrder(uint32_t tag, const std::string& user_data);

 private:
  VelkResult CommonAsyncPurchaseProducts(const VelkArray<VelkProductItem>& cart,
                                         const std::string& user_data,
                                         bool delivery_to_assets);
  bool CreateOrder(uint32_t tag);
  void SendPurchaseProductsRequest(const PurchaseProductsResponse& reply);
  void QueryAndDeliverOrder(uint32_t tag);
  void FinishOrder(uint32_t tag, const std::string& user_data);
  void FireInGamePurchaseAbmormalResultCallback(const OrderInfo& order,
                                                VelkResult result);
  void FireFinishEvent(const OrderInfo& order, VelkResult result,
                       const std::string& user_data);
  void ReportOrderQos(const OrderInfo& order);
  void Post(std::function<void(Pimpl&)> work);
  bool IsOffline() const;
  // The order under `tag`, or null; `lock_` must be held.
  OrderInfo* FindLocked(uint32_t tag);
  uint32_t Since(uint64_t start) const;

  const InGamePurchaseOutside outside_;
  std::atomic<uint64_t> game_id_{0};
  std::atomic<uint64_t> velk_id_{0};
  std::recursive_mutex lock_;
  std::map<uint32_t, VelkPurchaseProductInfo> products_;
  std::map<uint32_t, OrderInfo> orders_;  // by event tag
  std::string products_url_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_IN_GAME_PURCHASE_PIMPL_H_
