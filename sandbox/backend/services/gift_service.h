// "GiftServer": the gifts a player holds.
// What tests seed and switch; the handlers live in gift_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_GIFT_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_GIFT_SERVICE_H_

#include <cstdint>
#include <string>

namespace velk::sandbox {

// One gift a player holds ("GiftServer.QueryUserGift"). A cart priced with
// it ("PriceServer.GetShoppingCartPrice") costs `value_cents` less.
struct SeededGift {
  std::string gift;
  int32_t gift_type = 1;  // an EnumGiftType number
  uint32_t expire_time = 0;
  uint64_t limit_game_id = 0;  // 0: not written
  uint32_t limit_product_id = 0;
  std::string desc;
  int32_t used_state = 1;  // a GiftUsedState number
  uint32_t value_cents = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_GIFT_SERVICE_H_
