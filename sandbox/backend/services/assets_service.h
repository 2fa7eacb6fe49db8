// "AssetsServer": a player's seeded assets and how the calls bend.
// What tests seed and switch; the handlers live in assets_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_ASSETS_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_ASSETS_SERVICE_H_

#include <cstdint>
#include <functional>
#include <string>

namespace velk::sandbox {

// One asset of a player as "AssetsServer" keeps it.
struct SeededAsset {
  uint64_t asset_id = 0;
  uint32_t product_id = 0;
  uint32_t quantity = 0;
  uint32_t state = 1;  // 2 in consumption
  uint32_t origin = 1;
  int32_t position = 0;
  std::string progress;
  uint32_t expire_time = 0;
};

// How "AssetsServer" bends its answers (nothing at start).
struct AssetsSwitches {
  uint32_t page_size = 100;  // assets per QueryAllAssets page
  // Every QueryAllAssets reply names the cursor it was asked with (the first
  // one "0"), or a present but empty cursor, so a listing never ends.
  bool repeat_cursor = false;
  bool empty_cursor = false;
  // Replies of every assets call leave out their required `result`.
  bool omit_result = false;
  // ExchangeAssets lists its new asset without the required `product_id`.
  bool new_asset_without_product_id = false;
  // Runs on the serving thread before each assets call is answered, while
  // the client waits for the reply (tests only: the backend in-process).
  std::function<void(const std::string& method)> on_call;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_ASSETS_SERVICE_H_
