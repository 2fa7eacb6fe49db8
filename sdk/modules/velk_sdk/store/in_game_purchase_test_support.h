// Test set-up of the in-game purchase code: the sandbox backend with a
// signed-in game (the assets rig), a clock the test moves, and the window
// requests the component sent to the platform pipe.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/store/assets_test_support.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk::purchase_test {

using assets_test::kGame;
using assets_test::kPlayer;
// The value needs more than 32 bits: an account id narrowed to 32 bits anywhere on the way would
// come out as 0x777 and no longer match.
inline constexpr uint64_t kAccount = 0x0F00000000000777ull;

// `price` is what the buyer pays; the list price is set to twice that, so it agrees with the fixed
// discount of 0.5. Product(7, 3.0f) has an original price of 6, a discount price of 3 and the
// zh_CN name "name-7". The en_US name is the same for each id, so only the zh_CN text tells
// products apart.
inline sandbox::SeededProduct Product(uint32_t id, float price,
                                      bool purchasable = true,
                                      const char* currency = "USD") {
  sandbox::SeededProduct p;
  p.product_id = id;
  p.name_json =
      "{\"zh_CN\":\"name-" + std::to_string(id) + "\",\"en_US\":\"english\"}";
  p.desc_json = "{\"zh_CN\":\"desc-" + std::to_string(id) + "\"}";
  p.is_purchasable = purchasable;
  p.original_price = price * 2;
  p.discount_price = price;
  p.discount_off = 0.5f;
  p.currency = currency;
  p.category = "cat";
  p.thumbnail = "thumb-" + std::to_string(id);
  p.picture = "pic-" + std::to_string(id);
  return p;
}

// Pairs keep their order, and a repeated id stays as two entries, so a test can build a cart with
// duplicates.
inline VelkArray<VelkProductItem> Cart(
    std::vector<std::pair<uint32_t, int32_t>> items) {
  VelkArray<VelkProductItem> cart;
  for (auto [id, quantity] : items) cart.push_back({id, quantity});
  return cart;
}

class PurchaseTest : public assets_test::AssetsBackendTest {
 protected:
  // The base goes first because Make() takes the component's base hooks from outside_.
  void SetUp() override {
    AssetsBackendTest::SetUp();
    purchase_ = Make();
    ASSERT_TRUE(purchase_->Initialize());
  }

  // The hooks capture this fixture and read its state at each call, but the two limits are taken
  // once, here. A test that changes max_pages_ or max_orders_ has to call Make() again, and to
  // initialize the new component itself.
  std::shared_ptr<VelkInGamePurchase::Pimpl> Make() {
    InGamePurchaseOutside o;
    o.base = outside_.Make();
    o.clock_ms = [this] { return clock_.load(); };
    o.platform_account = [] { return kAccount; };
    o.platform_language = [this] {
      std::lock_guard<std::mutex> hold(pipe_lock_);
      return language_;
    };
    // Counts up before returning, so the first tag is 1, not 0.
    o.next_tag = [this] { return ++tag_; };
    o.pipe_available = [this](uint32_t) { return pipe_up_.load(); };
    o.send_to_platform = [this](uint32_t pipe_id,
                                const velk_game_protocol::VelkGameMessage& m) {
      // The send is recorded and reported as done in every case; a pipe that is down is played
      // through pipe_up_ instead.
      std::lock_guard<std::mutex> hold(pipe_lock_);
      pipe_ids_.push_back(pipe_id);
      sent_.push_back(m);
      return true;
    };
    o.max_pages = max_pages_;
    o.max_orders = max_orders_;
    return std::make_shared<VelkInGamePurchase::Pimpl>(std::move(o));
  }

  // Runs posted tasks, and the tasks they post, until none is left.
  void RunAll() {
    // A task that posts itself again on every run would keep this loop from ending.
    while (outside_.RunPosted() > 0) {
    }
  }

  // Seeds the catalogue and loads it into the component.
  void LoadProducts(std::vector<sandbox::SeededProduct> products) {
    backend_->SeedProducts(kGame, std::move(products));
    ASSERT_EQ(purchase_->AsyncRequestAllProducts("load"), kSuccess);
    RunAll();
    // Drops the events and QoS records of the load itself, so the next TakeEvents() or TakeQos()
    // shows only what the test caused.
    TakeEvents();
    TakeQos();
  }

  // The window requests sent so far, decoded.
  std::vector<InGamePurchasePushOrderInfo> WindowRequests() {
    // Unlike TakeEvents() this leaves sent_ as it is: each call returns all requests since set-up,
    // oldest first.
    std::lock_guard<std::mutex> hold(pipe_lock_);
    std::vector<InGamePurchasePushOrderInfo> orders;
    for (const auto& m : sent_) {
      EXPECT_EQ(m.cmd(), velk_game_protocol::VELK_GX_IN_GAME_PURCHASE_REQUEST);
      const auto& request = m.in_game_purchase_request();
      EXPECT_EQ(request.game_id(), kGame);
      EXPECT_EQ(request.msg_len(), request.msg().size());
      EXPECT_TRUE(orders.emplace_back().ParseFromString(request.msg()));
    }
    return orders;
  }
  // Empty when no request was sent. WindowRequests() takes pipe_lock_, which is not recursive, so
  // the caller must not hold it.
  std::string LastOrderId() {
    std::vector<InGamePurchasePushOrderInfo> orders = WindowRequests();
    return orders.empty() ? std::string() : orders.back().orderid();
  }

  // "id result order_id user_data" of each event since the last call, with
  // the delivered product ids of 9003 and 9005 after a colon.
  std::vector<std::string> TakeEvents() {
    std::lock_guard<std::mutex> hold(outside_.lock);
    std::vector<std::string> lines;
    for (const auto& e : outside_.events) {
      std::string line = std::to_string(e->get_event_id()) + " " +
                         std::to_string(static_cast<int>(e->result));
      std::string delivered;
      if (auto* p = dynamic_cast<
              velk_event::VelkInGamePurchasePurchaseProductsResponse*>(
              e.get())) {
        line += " " + std::string(p->order_id.c_str());
        for (uint32_t i = 0; i < p->delivered_products.size(); ++i) {
          delivered +=
              " " + std::to_string(p->delivered_products.Item(i).product_id);
        }
      } else if (auto* a = dynamic_cast<
                     velk_event::
                         VelkInGamePurchasePurchaseProductsToAssetsResponse*>(
                     e.get())) {
        line += " " + std::string(a->order_id.c_str());
        for (uint32_t i = 0; i < a->delivered_assets.size(); ++i) {
          delivered +=
              " " + std::to_string(a->delivered_assets.Item(i).product_id);
        }
      } else if (auto* f = dynamic_cast<
                     velk_event::VelkInGamePurchaseFinishOrderResponse*>(
                     e.get())) {
        line += " " + std::string(f->order_id.c_str());
      }
      // Order "A1" with user data "u" that delivered 7 and 9 ends in "A1 u : 7 9". Event types not
      // matched above have no order field, and empty user data leaves a trailing space.
      line += " " + std::string(e->user_data.c_str());
      if (!delivered.empty()) line += " :" + delivered;
      lines.push_back(line);
    }
    // Replaces the events of the previous call, so raw pointers into them end here. The moved-from
    // entries are null, hence the clear of the source list under the same lock.
    events_.clear();
    for (auto& e : outside_.events) events_.push_back(std::move(e));
    outside_.events.clear();
    return lines;
  }

  // QoS records since the last call, as "id: ints... | texts".
  std::vector<qos::QosRecord> TakeQos() {
    std::lock_guard<std::mutex> hold(outside_.lock);
    std::vector<qos::QosRecord> records;
    records.swap(outside_.qos);
    return records;
  }

  // Picks the recorded backend calls to one method and parses their bodies as Request, which must
  // be that method's message type. The calls are not consumed. A body that fails to parse marks
  // the test failed but still adds an entry.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    std::vector<Request> sent;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "InGamePurchaseServer." + method) continue;
      EXPECT_TRUE(sent.emplace_back().ParseFromString(call.body)) << method;
    }
    return sent;
  }

  std::atomic<uint64_t> clock_{1000};
  std::atomic<uint32_t> tag_{0};
  std::atomic<bool> pipe_up_{true};
  uint32_t max_pages_ = kDefaultMaxProductPages;
  size_t max_orders_ = kDefaultMaxPurchaseOrders;
  // Guards language_, pipe_ids_ and sent_, which the hooks may touch while the test reads them.
  std::mutex pipe_lock_;
  std::string language_ = "zh_CN";
  // Filled together with sent_: entry i is the pipe that message i went to.
  std::vector<uint32_t> pipe_ids_;
  std::vector<velk_game_protocol::VelkGameMessage> sent_;
  // The events TakeEvents handed out, for a closer look.
  std::vector<std::unique_ptr<EventBase>> events_;
  // Declared last and so released first, while the clock, lock and lists that its hooks refer to
  // still exist.
  std::shared_ptr<VelkInGamePurchase::Pimpl> purchase_;
};

}  // namespace velk::purchase_test

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_IN_GAME_PURCHASE_TEST_SUPPORT_H_
