// Test set-up of the assets code: the sandbox backend on loopback with a
// signed-in game, posted tasks that run when the test says, and the events
// and QoS records that went out.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/task_recorder_test_support.h"
#include "sdk/modules/velk_sdk/store/assets_outside.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::assets_test {

inline constexpr uint64_t kGame = 0x0000000200004301ull;
inline constexpr uint64_t kPlayer = 0x0100000000000043ull;
inline constexpr uint64_t kOtherPlayer = 0x0100000000000044ull;
// Step of the fake tick. fetch_add returns the old value, so work that reads the tick at its start
// and end sees 100 and then 109, and measures exactly 9 ms.
inline constexpr int32_t kElapsedMs = 9;

// The values are atomic because the functions made from them may be called from any thread while
// the test changes them.
struct Outside : testing::TaskRecorder {
  std::atomic<uint32_t> tick{100};
  std::atomic<int32_t> state{1};
  std::atomic<uint64_t> user{kPlayer};
  std::atomic<uint64_t> game{kGame};

  // The functions capture this object by pointer, so it must outlive every AssetsOutside made from
  // it. Wire goes first, so the fake tick set after it is the one that stays.
  AssetsOutside Make() {
    AssetsOutside o;
    Wire(o);
    o.tick_ms = [this] { return tick.fetch_add(kElapsedMs); };
    o.platform_state = [this] { return state.load(); };
    o.signed_in_user = [this] { return user.load(); };
    o.running_game = [this] { return game.load(); };
    return o;
  }
};

// The backend on loopback with the game signed in for kPlayer.
class AssetsBackendTest : public testing::SignedInBackendTest<kPlayer, kGame> {
 protected:
  // The ids given here are separate from the signed-in user and running game in outside_: opening
  // with kOtherPlayer leaves the signed-in user at kPlayer.
  std::shared_ptr<VelkSDKAssets::Pimpl> Open(uint64_t velk_id = kPlayer,
                                             uint64_t game_id = kGame) {
    return std::make_shared<VelkSDKAssets::Pimpl>(velk_id, game_id,
                                                  outside_.Make());
  }

  // The requests of "AssetsServer.`method`" the backend received, decoded.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    std::vector<Request> sent;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "AssetsServer." + method) continue;
      Request& r = sent.emplace_back();
      // A body that does not parse fails the test but keeps its entry, so the size of the result
      // still equals the number of calls.
      EXPECT_TRUE(r.ParseFromString(call.body)) << method;
    }
    return sent;
  }
  // Counts without decoding; each comparison adds 0 or 1.
  size_t CallsOf(const std::string& method) {
    size_t n = 0;
    for (const auto& call : backend_->Calls()) {
      n += call.method == "AssetsServer." + method;
    }
    return n;
  }

  Outside outside_;
};

// The default state matches the one in Held, so tests that do not care about state can leave it
// out on both sides.
inline sandbox::SeededAsset Asset(uint64_t id, uint32_t product,
                                  uint32_t quantity, uint32_t state = 1) {
  sandbox::SeededAsset a;
  a.asset_id = id;
  a.product_id = product;
  a.quantity = quantity;
  a.state = state;
  return a;
}

inline VelkArray<VelkAssetItem> Items(
    std::vector<std::pair<uint64_t, uint32_t>> items) {
  VelkArray<VelkAssetItem> list;
  for (auto [id, quantity] : items) {
    list.push_back(VelkAssetItem{id, quantity});
  }
  return list;
}

// What the cache holds of one asset afterwards.
struct Held {
  // The two marker values cannot themselves be checked for: a product of 0 or a position of -2 is
  // skipped, while a position of -1 is still compared.
  uint64_t id;
  uint32_t quantity;
  int32_t state = 1;
  uint32_t product = 0;   // 0: not checked
  int32_t position = -2;  // -2: not checked
};

// Keeps the order of the snapshot, which ExpectHolding relies on when it compares record by
// record.
inline std::vector<Held> Holding(VelkSDKAssets::Pimpl& assets) {
  std::vector<Held> held;
  for (const VelkAssetInfo& r : assets.CacheSnapshot()) {
    held.push_back({r.asset_id, r.quantity, r.state, r.product_id, r.position});
  }
  return held;
}

inline void ExpectHolding(VelkSDKAssets::Pimpl& assets,
                          const std::vector<Held>& expected, const char* name) {
  std::vector<Held> held = Holding(assets);
  // Stops before the loop, which would index past the end of a shorter expected list. It leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(held.size(), expected.size()) << name;
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(std::string(name) + ", record " + std::to_string(i));
    EXPECT_EQ(held[i].id, expected[i].id);
    EXPECT_EQ(held[i].quantity, expected[i].quantity);
    EXPECT_EQ(held[i].state, expected[i].state);
    if (expected[i].product != 0) {
      EXPECT_EQ(held[i].product, expected[i].product);
    }
    if (expected[i].position != -2) {
      EXPECT_EQ(held[i].position, expected[i].position);
    }
  }
}

}  // namespace velk::assets_test

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_ASSETS_TEST_SUPPORT_H_
