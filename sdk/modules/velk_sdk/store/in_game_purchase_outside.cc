/*
 * Supplies the purchase code with its real surroundings. Library() starts from the assets outside,
 * reads two limits from the environment and binds the remaining functions to the library's
 * singletons. Its clock passes the 32-bit system tick through ExtendTick, with one last time
 * shared by the whole process, so all holders read the same 64-bit line.
 */
#include "sdk/modules/velk_sdk/store/in_game_purchase_outside.h"

#include <cstdlib>
#include <mutex>

#include "platform/environment.h"
#include "platform/tick.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_platform_info.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

namespace velk {

namespace {

// The same wrap window as the mediator's frame clock, so both lines agree.
constexpr uint32_t kLateReaderMs = 15000;

// A whole number from 1 to `max` in the setting `name`, else `fallback`.
uint64_t CountSetting(const char* name, uint64_t fallback, uint64_t max) {
  const std::string text = platform::EnvironmentOr(name, "");
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // A negative number wraps to a huge value and an overflowing one saturates, so both exceed `max`
  // and give the fallback.
  if (text.empty() || *end != '\0' || value == 0 || value > max) {
    return fallback;
  }
  return value;
}

}  // namespace

uint64_t ExtendTick(uint32_t tick, uint64_t* last) {
  // With *last at 0xFFFFFF00, a tick of 0x100 gives 256. That is more than 15000 below, so it
  // becomes 0x100000100. With *last at 5000, a tick of 4990 returns 5000.
  const uint64_t high = *last & ~uint64_t{0xFFFFFFFF};
  uint64_t now = high | tick;
  if (now + kLateReaderMs < *last) {
    now += uint64_t{1} << 32;
  } else if (now < *last) {
    return *last;
  }
  *last = now;
  return now;
}

InGamePurchaseOutside InGamePurchaseOutside::Library() {
  InGamePurchaseOutside outside;
  outside.base = AssetsOutside::Library();
  outside.max_pages = static_cast<uint32_t>(CountSetting(
      "VELK_PURCHASE_MAX_PRODUCT_PAGES", kDefaultMaxProductPages, 1000000));
  outside.max_orders = static_cast<size_t>(CountSetting(
      "VELK_PURCHASE_MAX_ORDERS", kDefaultMaxPurchaseOrders, 1000000));
  outside.clock_ms = [] {
    static std::mutex lock;
    static uint64_t last = 0;
    // The tick is read under the lock, so readings reach ExtendTick in order.
    std::lock_guard<std::mutex> hold(lock);
    return ExtendTick(platform::GetTickCount(), &last);
  };
  outside.platform_account = [] {
    return CommonInfo::Instance().GetLongValue(
        common_info_key::kPlatformAccountId);
  };
  outside.platform_language = [] {
    VelkString language;
    VelkPlatformInfo::Instance().GetPlatformLanguage(&language);
    return std::string(language.c_str());
  };
  outside.next_tag = [] { return CallbackMgr::Instance().NextHandlerId(); };
  outside.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  outside.send_to_platform =
      [](uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message) {
        return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
      };
  return outside;
}

}  // namespace velk
