// Orders against the sandbox backend: the creation request, the window
// request, the window commands, the timeout, delivery and finish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/in_game_purchase_test_support.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

namespace velk::purchase_test {
namespace {

// Gives each order test a loaded product list whose odd entries serve particular cases: product 4
// is not for sale, product 5 is priced in EUR, and product 6 has a price too large for the window.
// Created() then runs one purchase up to the point where the order waits for its window, and the
// tests feed window commands, payments and clock values to that order by its id.
class OrderTest : public PurchaseTest {
 protected:
  void SetUp() override {
    PurchaseTest::SetUp();
    LoadProducts({Product(1, 0.53f), Product(2, 1.5f), Product(3, 0.29f),
                  Product(4, 1, false), Product(5, 2, true, "EUR"),
                  Product(6, 3e7f)});
  }

  // A created order of product 1 for the game (or the assets); its id.
  std::string Created(bool to_assets = false) {
    // Two pieces of product 1, which is on sale in the default currency, so this cart passes the
    // checks and creation goes through unless a test has bent the backend.
    const VelkArray<VelkProductItem> cart = Cart({{1, 2}});
    EXPECT_EQ(to_assets ? purchase_->AsyncPurchaseProductsToAssets(cart, "ud")
                        : purchase_->AsyncPurchaseProducts(cart, "ud"),
              kSuccess);
    // The purchase call only posts the work. The order id comes with the backend's reply, so
    // LastOrderId() has nothing to give until the posted tasks have run.
    RunAll();
    return LastOrderId();
  }
};

TEST_F(OrderTest, CreationSendsCentsAndOpensTheWindow) {
  // Product 1 appears twice in the cart, with quantities 2 and 7. The lines must reach the backend
  // separately and in cart order, not merged into one line of 9.
  ASSERT_EQ(purchase_->AsyncPurchaseProductsToAssets(
                Cart({{1, 2}, {2, 1}, {3, 4}, {1, 7}}), "ud"),
            kSuccess);
  RunAll();
  std::vector<PurchaseProductsRequest> sent =
      Sent<PurchaseProductsRequest>("PurchaseProducts");
  ASSERT_EQ(sent.size(), 1u);
  const PurchaseProductsRequest& r = sent[0];
  EXPECT_EQ(r.velk_id(), kPlayer);
  EXPECT_EQ(r.velk_game_id(), kGame);
  EXPECT_EQ(r.velk_platform(), kVelkServerPlatformXKQ);
  EXPECT_TRUE(r.velk_add_to_assets());
  EXPECT_EQ(r.currency_type(), "USD");
  EXPECT_EQ(r.accuracy(), kEnumCurrencyAccuracyCent);
  EXPECT_FALSE(r.has_stamp());
  EXPECT_FALSE(r.has_velk_session_ticket());
  // Rounded to the cent: 0.53 is 53, not the 52 a truncation gives.
  struct Item {
    // Expected id, quantity and unit price in cents. The price is for one piece: 2 of product 1
    // still send 53, not 106.
    uint32_t id, num, price;
  } kItems[] = {{1, 2, 53}, {2, 1, 150}, {3, 4, 29}, {1, 7, 53}};
  ASSERT_EQ(r.product_list_size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.product_list(i).product_id(), kItems[i].id);
    EXPECT_EQ(r.product_list(i).product_num(), kItems[i].num);
    EXPECT_EQ(r.product_list(i).product_price(), kItems[i].price);
    // The currency is sent once on the request, checked above as USD, and is left unset on the
    // single lines.
    EXPECT_FALSE(r.product_list(i).has_currency_type());
  }
  EXPECT_TRUE(TakeEvents().empty());  // the sandbox took the prices

  std::vector<InGamePurchasePushOrderInfo> windows = WindowRequests();
  ASSERT_EQ(windows.size(), 1u);
  // The window request goes to the platform over a pipe whose id is the game id plus 1500000000,
  // and exactly one pipe is used.
  EXPECT_EQ(pipe_ids_, std::vector<uint32_t>(
                           {static_cast<uint32_t>(kGame) + 1500000000u}));
  const InGamePurchasePushOrderInfo& w = windows[0];
  EXPECT_EQ(w.xkqid(), kAccount);
  EXPECT_EQ(w.gameid(), kGame);
  // rfind with position 0 can match only at the start, so this checks that the id begins with the
  // prefix.
  EXPECT_EQ(w.orderid().rfind("sandbox-order-", 0), 0u);
  EXPECT_EQ(w.extra_info(), "sandbox");
  EXPECT_EQ(w.currency(), "USD");
  EXPECT_EQ(w.accuracy(), kEnumCurrencyAccuracyCent);
  ASSERT_EQ(w.product_info_list_size(), 4);
  EXPECT_EQ(w.product_info_list(1).product_id(), 2u);
  // The window gets the same cents as the backend: 1.5 became 150.
  EXPECT_EQ(w.product_info_list(1).price(), 150);
  EXPECT_EQ(w.product_info_list(1).num(), 1);
  EXPECT_EQ(w.product_info_list(1).product_pic(), "pic-2");
  // The window receives the whole JSON text with its languages, whereas GetProductInfo hands the
  // game the text of one language.
  EXPECT_EQ(w.product_info_list(1).product_name(),
            "{\"zh_CN\":\"name-2\",\"en_US\":\"english\"}");
  EXPECT_EQ(w.product_info_list(1).product_desc(), "{\"zh_CN\":\"desc-2\"}");
  // The order stays held while it waits for the window command, and a creation that went well
  // leaves no QoS record.
  EXPECT_EQ(purchase_->order_count(), 1u);
  EXPECT_TRUE(TakeQos().empty());
}

// Carts the component refuses before anything is stored or sent.
TEST_F(OrderTest, BadCartsAreRefusedBeforeSending) {
  // Each refusal comes back as the return value of the call. Two carts open with a line that would
  // pass alone, {1, 1}, which shows that one bad line refuses the whole cart.
  struct Case {
    const char* name;
    VelkArray<VelkProductItem> cart;
    int result;
  } kCases[] = {
      {"empty", Cart({}), 2},
      {"unknown product", Cart({{1, 1}, {99, 1}}), 8004},
      {"not for sale", Cart({{4, 1}}), 8004},
      {"two currencies", Cart({{1, 1}, {5, 1}}), 2},
      {"no quantity", Cart({{1, 0}}), 2},
      {"negative quantity", Cart({{1, -3}}), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(purchase_->AsyncPurchaseProducts(c.cart, "u"), c.result);
    EXPECT_EQ(purchase_->order_count(), 0u);
    // No task was posted, so the refusal was decided inside the call and no event will follow it.
    EXPECT_EQ(outside_.RunPosted(), 0u);
    // A refused call still reports one QoS record, carrying the same code the game got.
    std::vector<qos::QosRecord> qos = TakeQos();
    ASSERT_EQ(qos.size(), 1u);
    EXPECT_EQ(qos[0].qos_id, kPurchaseOrderQosId);
    EXPECT_EQ(qos[0].int_values[0], 1);  // kind: to the game
    EXPECT_EQ(qos[0].int_values[1], 1);  // step: the purchase call
    EXPECT_EQ(qos[0].int_values[2], c.result);
  }
  // From here on the player counts as offline. This comes last because the state stays changed for
  // the rest of the test. The finish of the unknown order "x" also answers 8, not 8005, so the
  // state is checked before the order is looked up.
  outside_.state = 2;
  EXPECT_EQ(purchase_->AsyncPurchaseProducts(Cart({{1, 1}}), "u"), 8);
  EXPECT_EQ(purchase_->AsyncPurchaseProductsToAssets(Cart({{1, 1}}), "u"), 8);
  EXPECT_EQ(purchase_->AsyncFinishOrder("x", "u"), 8);
  EXPECT_TRUE(Sent<PurchaseProductsRequest>("PurchaseProducts").empty());
}

TEST_F(OrderTest, OpenOrdersAreBounded) {
  // The bound has to be set before Make(), so that the new component is built with it. The
  // products are then loaded again for that component.
  max_orders_ = 2;
  purchase_ = Make();
  ASSERT_TRUE(purchase_->Initialize());
  LoadProducts({Product(1, 1)});
  // Nothing runs the posted work between the three calls, so the first two orders are still being
  // created when the third is refused. An order therefore counts against the bound from the call
  // on, not from the backend's reply.
  EXPECT_EQ(purchase_->AsyncPurchaseProducts(Cart({{1, 1}}), "a"), kSuccess);
  EXPECT_EQ(purchase_->AsyncPurchaseProducts(Cart({{1, 1}}), "b"), kSuccess);
  EXPECT_EQ(purchase_->AsyncPurchaseProducts(Cart({{1, 1}}), "c"),
            kErrorInGamePurchase);
  EXPECT_EQ(purchase_->order_count(), 2u);
}

TEST_F(OrderTest, FailedCreationsEndTheOrderWithTheirResult) {
  // Each case expects two codes. `result` is what the game hears and `qos_result` is the cause
  // that gets reported: a backend answer of 2220003 becomes 8001 for the game but stays 2220003 in
  // the QoS record.
  struct Case {
    const char* name;
    std::function<void()> bend;
    VelkArray<VelkProductItem> cart;
    int result;
    int qos_result;  // -1: not checked
  } kCases[] = {
      {"prices out of date",
       [&] {
         backend_->ScriptInGamePurchaseResults("PurchaseProducts", {2220003});
       },
       Cart({{1, 1}}), 8001, 2220003},
      {"backend error",
       [&] { backend_->ScriptInGamePurchaseResults("PurchaseProducts", {9}); },
       Cart({{1, 1}}), 8007, 9},
      {"reply without error_code",
       [&] {
         // A reply that carries no error_code must count as a failure. Reading the absent field as
         // its default of 0 would turn it into a success.
         backend_->ScriptInGamePurchaseResults(
             "PurchaseProducts", {sandbox::kPurchaseReplyWithoutCode});
       },
       Cart({{1, 1}}), 8007, -1},
      {"call failed",
       [&] {
         // The call itself fails here, so the HTTP status 502 takes the place of a backend code in
         // the QoS record.
         backend_->FailNextOf("InGamePurchaseServer.PurchaseProducts",
                              sandbox::BackendFailure::kStatus502, 3);
       },
       Cart({{1, 1}}), 8007, 502},
      // 3e7 is 3e9 cents: beyond what the window reads as a price.
      {"price beyond int32", [] {}, Cart({{6, 1}}), 8007, 8007},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.bend();
    // The call succeeds in each case, even for the price that is too large: these failures reach
    // the game later, through the event.
    ASSERT_EQ(purchase_->AsyncPurchaseProductsToAssets(c.cart, "ud"), kSuccess);
    RunAll();
    // The two spaces in a row are where the order id would stand. A failed creation reports an
    // empty id, and the game matches the answer by its user data "ud".
    EXPECT_EQ(TakeEvents(), std::vector<std::string>(
                                {"9005 " + std::to_string(c.result) + "  ud"}));
    // The failed order is dropped and its window is never requested, so no later command is needed
    // to clean up.
    EXPECT_EQ(purchase_->order_count(), 0u);
    EXPECT_TRUE(WindowRequests().empty());
    std::vector<qos::QosRecord> qos = TakeQos();
    ASSERT_EQ(qos.size(), 1u);
    EXPECT_EQ(qos[0].int_values[0], 2);  // kind: into the assets
    EXPECT_EQ(qos[0].int_values[1], 1);
    if (c.qos_result >= 0) {
      EXPECT_EQ(qos[0].int_values[2], c.qos_result);
    }
  }
}

// The window commands after a created order, as one table: what the game
// hears, the QoS stages (step:result) and how many orders stay.
TEST_F(OrderTest, WindowCommandsMoveTheOrderAsTheTableSays) {
  // The inputs a case can play. kCreate, kPaid and kClose are commands from the platform, kRun
  // lets posted work and backend calls proceed, and kFinish is the game's call. kForget does the
  // same as kClose and only marks a row where the order has to be gone before the next step.
  enum Kind { kCreate, kPaid, kClose, kRun, kFinish, kForget };
  struct Step {
    Kind kind;
    uint32_t result = 0;  // 106 and 107; for kFinish the answer expected
  };
  // An order to the game stays held after its delivery until it is finished, while one into the
  // assets ends with the delivery, so finishing it answers 8005. The 9004 answer depends on the
  // window. If the window is still open when the finish succeeds, the answer waits for the close
  // and carries the purchase's "ud"; without an open window it comes at once and carries the
  // finish call's "fin". Closing an unpaid order answers 8011, and closing a paid one before
  // delivery answers nothing.
  struct Case {
    const char* name;
    bool to_assets;
    std::vector<Step> steps;
    std::vector<std::string> events;  // `O` stands for the order id
    std::vector<std::string> qos;
    size_t left;
  } kCases[] = {
      {"window created", false, {{kCreate}}, {}, {}, 1},
      {"window not created",
       false,
       {{kCreate, 3}},
       {"9003 8012 O ud"},
       {"2:3"},
       0},
      {"closed before paying",
       false,
       {{kCreate}, {kClose}, {kClose}},
       {"9003 8011 O ud"},
       {"3:8011"},
       0},
      {"payment failed",
       true,
       {{kCreate}, {kPaid, 4}},
       {"9005 8010 O ud"},
       {"3:4"},
       0},
      {"paid and delivered",
       false,
       {{kCreate}, {kPaid}, {kRun}},
       {"9003 0 O ud : 1"},
       {},
       1},
      {"finished, answered at the close",
       false,
       {{kCreate}, {kPaid}, {kRun}, {kFinish, 0}, {kRun}, {kClose}},
       {"9003 0 O ud : 1", "9004 0 O ud"},
       {"10:0"},
       0},
      {"free order answers at once",
       false,
       {{kPaid}, {kRun}, {kFinish, 0}, {kRun}, {kFinish, 8005}},
       {"9003 0 O ud : 1", "9004 0 O fin"},
       {"10:0"},
       0},
      {"closed while awaiting the finish",
       false,
       {{kCreate}, {kPaid}, {kRun}, {kClose}, {kFinish, 0}, {kRun}},
       {"9003 0 O ud : 1", "9004 0 O fin"},
       {"10:0"},
       0},
      {"finish before delivery",
       false,
       {{kCreate}, {kPaid}, {kFinish, 8009}},
       {},
       {},
       1},
      // Closed before the delivery began: the backend delivered nothing.
      {"closed while paid",
       false,
       {{kCreate}, {kPaid}, {kClose}, {kRun}},
       {},
       {},
       0},
      {"into the assets",
       true,
       {{kCreate}, {kPaid}, {kRun}, {kFinish, 8005}},
       {"9005 0 O ud : 1"},
       {"10:0"},
       0},
      {"rebuilt from a payment",
       false,
       {{kForget}, {kPaid}, {kRun}, {kFinish, 0}, {kRun}},
       {"9003 8011 O ud", "9003 0 O  : 1", "9004 0 O fin"},
       {"3:8011", "10:0"},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Leftover tasks must run before the events and QoS records are emptied, or what they produce
    // would be counted in this case.
    RunAll();  // what the last case left posted
    TakeEvents();
    TakeQos();
    // A new component per case, because some rows end with an order still held, which would spoil
    // the count of the next row.
    purchase_ = Make();
    ASSERT_TRUE(purchase_->Initialize());
    LoadProducts({Product(1, 1)});
    const std::string id = Created(c.to_assets);
    // Stops the test on an empty id, since the commands below could not name the order.
    ASSERT_FALSE(id.empty());
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case kCreate:
          purchase_->ReceiveInGamePurchaseWindowCreate(step.result, id);
          break;
        case kPaid:
          // For an order that is no longer held, the payment is enough to start the delivery
          // again. The user data went with the old record, which is why the rebuilt row expects an
          // empty text between the id and the colon.
          purchase_->ReceiveInGamePurchaseResult(step.result, id, c.to_assets);
          break;
        case kForget:  // the player closes the window; the record goes
        case kClose:
          purchase_->ReceiveInGamePurchaseWindowClose(0, id);
          break;
        case kRun:
          RunAll();
          break;
        case kFinish:
          // "fin" differs from the "ud" of the purchase, so the 9004 event shows which call's user
          // data it carries.
          EXPECT_EQ(purchase_->AsyncFinishOrder(id, "fin"),
                    static_cast<int>(step.result));
          break;
      }
    }
    std::vector<std::string> expected;
    for (std::string line : c.events) {
      // Each event line in the table must contain " O". Without it find returns npos and replace
      // throws std::out_of_range. The space is part of the match and is put back in front of the
      // id.
      line.replace(line.find(" O"), 2, " " + id);
      expected.push_back(line);
    }
    EXPECT_EQ(TakeEvents(), expected);
    std::vector<std::string> stages;
    for (const qos::QosRecord& r : TakeQos()) {
      EXPECT_EQ(r.qos_id, kPurchaseOrderQosId);
      // The order id is the only string in the record, so a report can be traced to its order.
      EXPECT_EQ(r.str_values, std::vector<std::string>({id}));
      // Joins the step and its result: a window closed before paying gives "3:8011".
      stages.push_back(std::to_string(r.int_values[1]) + ":" +
                       std::to_string(r.int_values[2]));
    }
    EXPECT_EQ(stages, c.qos);
    EXPECT_EQ(purchase_->order_count(), c.left);
  }
}

// The limit itself still counts as in time: nothing happens at 15000 ms after creation, and the
// order ends at 15001 ms.
TEST_F(OrderTest, WindowTimesOutFifteenSecondsAfterCreation) {
  // The second start is 4294966296, so its deadline of 4294981296 lies beyond 32 bits. Cut to 32
  // bits the deadline would be 14000, which the clock has long passed.
  struct Case {
    const char* name;
    uint64_t start;
  } kCases[] = {
      {"mid-range", 1000},
      // Just before the 32-bit tick wraps: a 32-bit sum would time out at
      // once.
      {"before the wrap", (uint64_t{1} << 32) - 1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The clock is set before the order is created, because the wait is measured from the creation
    // time.
    clock_ = c.start;
    const std::string id = Created();
    ASSERT_FALSE(id.empty());
    purchase_->Update(c.start + 2000);
    purchase_->Update(c.start + kPurchaseWindowTimeoutMs);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(purchase_->order_count(), 1u);
    // Both the component's own clock and the time given to Update move on by the one millisecond
    // that crosses the limit.
    clock_ = c.start + kPurchaseWindowTimeoutMs + 1;
    purchase_->Update(clock_);
    EXPECT_EQ(TakeEvents(),
              std::vector<std::string>({"9003 8006 " + id + " ud"}));
    EXPECT_EQ(purchase_->order_count(), 0u);
    std::vector<qos::QosRecord> qos = TakeQos();
    ASSERT_EQ(qos.size(), 1u);
    // Step 2 is the window's creation, the same step the table reports as "2:3" when the platform
    // answers that it could not create the window.
    EXPECT_EQ(qos[0].int_values[1], 2);
    EXPECT_EQ(qos[0].int_values[2], 8006);
    EXPECT_EQ(qos[0].int_values[4], 15001);  // window_wait_ms
    // A late window finds nothing.
    purchase_->ReceiveInGamePurchaseWindowCreate(0, id);
    EXPECT_EQ(purchase_->order_count(), 0u);
  }
  // A window that came in time, or a payment without one, stops the clock.
  const std::string shown = Created();
  purchase_->ReceiveInGamePurchaseWindowCreate(0, shown);
  const std::string free_order = Created();
  purchase_->ReceiveInGamePurchaseResult(0, free_order, false);
  // Far beyond the 15 seconds, yet both orders stay: one has its window and the other is already
  // paid.
  purchase_->Update(clock_ + 100000);
  EXPECT_EQ(purchase_->order_count(), 2u);
}

TEST_F(OrderTest, DeliveryFailuresAnswer8008) {
  // Four ways in which the backend's answer does not confirm a delivery. The game hears 8008 for
  // each of them.
  struct Case {
    const char* name;
    std::function<void()> bend;
  } kCases[] = {
      {"backend error with a paid state",
       [&] { backend_->ScriptInGamePurchaseResults("QueryAndDeliver", {5}); }},
      {"unpaid",
       [&] {
         sandbox::InGamePurchaseSwitches s;
         s.unpaid = true;
         backend_->SetInGamePurchaseSwitches(s);
       }},
      {"order unknown to the backend",
       [&] {
         sandbox::InGamePurchaseSwitches s;
         s.unknown_order_state = true;
         backend_->SetInGamePurchaseSwitches(s);
       }},
      {"reply without error_code",
       [&] {
         backend_->ScriptInGamePurchaseResults(
             "QueryAndDeliver", {sandbox::kPurchaseReplyWithoutCode});
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same failure leaves the two kinds of order in different states, so each case runs once
    // for the game and once for the assets.
    for (bool to_assets : {false, true}) {
      const std::string id = Created(to_assets);
      // Bent again for every order, because the switches are reset at the end of each round.
      c.bend();
      purchase_->ReceiveInGamePurchaseWindowCreate(0, id);
      purchase_->ReceiveInGamePurchaseResult(0, id, to_assets);
      RunAll();
      EXPECT_EQ(TakeEvents(), std::vector<std::string>(
                                  {std::string(to_assets ? "9005" : "9003") +
                                   " 8008 " + id + " ud"}));
      std::vector<std::string> stages;
      for (const qos::QosRecord& r : TakeQos()) {
        // Only the step is compared, not the result.
        stages.push_back(std::to_string(r.int_values[1]));
      }
      // An order to the assets ends; one to the game stays paid, and the
      // game cannot finish it.
      EXPECT_EQ(stages, to_assets ? std::vector<std::string>({"4", "10"})
                                  : std::vector<std::string>({"4"}));
      // 8005 says the order is no longer held, and 8009 that it is held but not delivered.
      EXPECT_EQ(purchase_->AsyncFinishOrder(id, "f"), to_assets ? 8005 : 8009);
      // Ends the order to the game that is still held. This gives no event, or the next round's
      // exact comparison would fail.
      purchase_->ReceiveInGamePurchaseWindowClose(0, id);
      backend_->SetInGamePurchaseSwitches({});
    }
  }
  // None of the failed deliveries may have put anything among the player's assets.
  EXPECT_TRUE(backend_->Assets(kGame, kPlayer).empty());
}

TEST_F(OrderTest, DeliveryIntoTheAssetsAddsThemWithNewIds) {
  ASSERT_EQ(
      purchase_->AsyncPurchaseProductsToAssets(Cart({{1, 2}, {2, 5}}), "ud"),
      kSuccess);
  RunAll();
  const std::string id = LastOrderId();
  purchase_->ReceiveInGamePurchaseWindowCreate(0, id);
  // The payment names the game as the destination, but the order was created for the assets, so
  // the answer below is 9005 and not 9003.
  purchase_->ReceiveInGamePurchaseResult(0, id, false);  // the record counts
  RunAll();
  EXPECT_EQ(TakeEvents(),
            std::vector<std::string>({"9005 0 " + id + " ud : 1 2"}));
  auto* event = dynamic_cast<
      velk_event::VelkInGamePurchasePurchaseProductsToAssetsResponse*>(
      events_.back().get());
  ASSERT_NE(event, nullptr);
  std::vector<sandbox::SeededAsset> held = backend_->Assets(kGame, kPlayer);
  ASSERT_EQ(held.size(), 2u);
  ASSERT_EQ(event->delivered_assets.size(), 2u);
  // The event lists the new assets in the order the backend holds them, with the backend's ids and
  // quantities.
  for (uint32_t i = 0; i < 2; ++i) {
    const VelkAssetInfo& a = event->delivered_assets.Item(i);
    EXPECT_EQ(a.asset_id, held[i].asset_id);
    EXPECT_EQ(a.product_id, held[i].product_id);
    EXPECT_EQ(static_cast<uint32_t>(a.quantity), held[i].quantity);
    // Position, state and origin are compared with a default-built record: the event leaves these
    // three at their defaults.
    const VelkAssetInfo fresh;
    EXPECT_EQ(a.position, fresh.position);
    EXPECT_EQ(a.state, fresh.state);
    EXPECT_EQ(a.origin, fresh.origin);
  }
  // Five pieces of product 2 arrive as one asset with quantity 5, not as five assets.
  EXPECT_EQ(held[1].quantity, 5u);
  // Delivery into the assets completes the order by itself, with no AsyncFinishOrder from the
  // game.
  EXPECT_EQ(purchase_->order_count(), 0u);
}

TEST_F(OrderTest, FinishNamingAnotherOrderKeepsItForARetry) {
  const std::string id = Created();
  purchase_->ReceiveInGamePurchaseWindowCreate(0, id);
  purchase_->ReceiveInGamePurchaseResult(0, id, false);
  RunAll();
  TakeEvents();
  TakeQos();
  sandbox::InGamePurchaseSwitches other;
  // The backend will answer the finish with the id of a different order, which must not count as
  // finishing this one.
  other.finish_other_order = true;
  backend_->SetInGamePurchaseSwitches(other);
  EXPECT_EQ(purchase_->AsyncFinishOrder(id, "f1"), kSuccess);
  RunAll();
  EXPECT_TRUE(TakeEvents().empty());  // the window is still open
  // The mismatch shows up only here, as step 5 with result 0: the backend reported success, but
  // for the wrong order.
  std::vector<qos::QosRecord> qos = TakeQos();
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].int_values[1], 5);
  EXPECT_EQ(qos[0].int_values[2], 0);
  backend_->SetInGamePurchaseSwitches({});
  // The order is still delivered and unfinished, so the same call can be made again and now
  // succeeds.
  EXPECT_EQ(purchase_->AsyncFinishOrder(id, "f2"), kSuccess);
  RunAll();
  EXPECT_EQ(purchase_->AsyncFinishOrder(id, "f3"), kSuccess);  // finished
  // Finishing an order that is already finished answers success without posting anything, so a
  // repeated call does no further work.
  EXPECT_EQ(outside_.RunPosted(), 0u);
  purchase_->ReceiveInGamePurchaseWindowClose(0, id);
  // One answer for three calls. It waited for the window to close and carries the purchase's "ud",
  // not "f1", "f2" or "f3".
  EXPECT_EQ(TakeEvents(), std::vector<std::string>({"9004 0 " + id + " ud"}));
  // Two requests for three calls: "f1" and "f2" were sent, and "f3" was answered locally.
  EXPECT_EQ(Sent<FinishPurchaseRequest>("FinishPurchase").size(), 2u);
  const FinishPurchaseRequest request =
      Sent<FinishPurchaseRequest>("FinishPurchase").back();
  EXPECT_EQ(request.velk_order_id(), id);
  EXPECT_EQ(request.velk_id(), kPlayer);
  EXPECT_EQ(request.velk_game_id(), kGame);
}

}  // namespace
}  // namespace velk::purchase_test
