// "InGamePurchaseServer": a game's catalogue and how the calls bend.
// What tests seed and switch; the handlers live in in_game_purchase_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_IN_GAME_PURCHASE_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_IN_GAME_PURCHASE_SERVICE_H_

#include <climits>
#include <cstdint>
#include <string>

namespace velk::sandbox {

// One product of a game's catalogue in "InGamePurchaseServer". Names and
// descriptions are JSON objects of texts by language code, as the store
// sends them; the backend prices an order in cents of `discount_price`.
struct SeededProduct {
  uint32_t product_id = 0;
  std::string name_json;
  std::string desc_json;
  bool is_purchasable = true;
  float original_price = 0;
  float discount_price = 0;
  float discount_off = 0;
  int32_t discount_type = 1;
  std::string currency = "USD";
  std::string category;
  std::string thumbnail;
  std::string picture;
};

// How "InGamePurchaseServer" bends its answers (nothing at start).
struct InGamePurchaseSwitches {
  uint32_t page_size = 100;  // products per QueryProductList page
  // Every page names its own start as the next one, so the list never ends.
  bool stuck_paging = false;
  // QueryAndDeliver answers an order still unpaid (state 100), or the state
  // 2080011 of an order the backend does not know.
  bool unpaid = false;
  bool unknown_order_state = false;
  // FinishPurchase names another order than the one it was asked to finish.
  bool finish_other_order = false;
};

// A scripted answer of one "InGamePurchaseServer" call: this error code (or
// list `result`), or a reply that leaves that required field out.
inline constexpr int32_t kPurchaseReplyWithoutCode = INT32_MIN;

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_IN_GAME_PURCHASE_SERVICE_H_
