// The payment component against the sandbox backend: the requests it sends,
// the call results it fires, its failure codes and its refusals.
#include "sdk/modules/velk_sdk/store/velk_payment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/dlc/dlc_json.h"
#include "sdk/modules/velk_sdk/store/payment_json.h"
#include "sdk/modules/velk_sdk/store/velk_payment_pimpl.h"
#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_log_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk {
namespace {

// Drives the payment component by hand against a sandbox backend. The fixture gives the component
// an outside whose task pool, result sink, tag counter and log are plain members. An operation
// therefore only queues its work and answers a tag; RunPosted then makes the backend calls on the
// test's own thread. Tests look up the fired record by that tag, read the requests the backend
// received, and search the collected log lines. Two last tests leave this wiring: one uses the
// library's own callback manager, the other checks the interface's slot order and a component
// without an implementation.
constexpr uint64_t kGame = 0x0000000200005101ull;
constexpr uint64_t kPlayer = 0x0100000000000051ull;
// Differs from kPlayer on purpose: requests must carry the platform account, and a mix-up of the
// two identities shows up as a wrong number.
constexpr uint64_t kAccount = 0x0F00000000000851ull;

// One fire_result call as it arrived. The shared pointer keeps the record alive for the whole
// test, so raw pointers handed out by ResultOf stay good while later results are added.
struct Fired {
  int32_t id;
  std::shared_ptr<EventBase> record;
  uint32_t tag;
};

// Everything the outside's functions touch lives here, since they capture the fixture. The queue,
// results and lines are guarded by lock_, because the outside's functions may be called from any
// thread.
class PaymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    // A backend that did not start ends the test here; the lines below would otherwise use a null
    // pointer.
    ASSERT_TRUE(backend_) << error;
    // The ticket slot is shared state outside the fixture, so it is filled for each test and
    // emptied again in TearDown.
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
    PaymentOutside o;
    // Keeps the task instead of running it. The gap between the call and its work is what lets
    // tests change the account, wipe the input or count the tasks in between.
    o.post = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(lock_);
      posted_.push_back(std::move(task));
    };
    // Reads the member at the moment of the call, so a task that runs after the account changed
    // sees the new value.
    o.platform_account = [this] { return account_.load(); };
    // Counts up before answering, so the first tag is 1 and the promise of a tag other than 0
    // holds. A tag_ still at 0 proves that no tag was drawn.
    o.next_tag = [this] { return ++tag_; };
    o.fire_result = [this](int32_t id, std::shared_ptr<EventBase> record,
                           uint32_t tag) {
      // Checked for every result of every fixture test that uses this outside: the id it is fired
      // under must be the one its record reports.
      EXPECT_EQ(id, record->get_event_id());
      std::lock_guard<std::mutex> hold(lock_);
      fired_.push_back({id, std::move(record), tag});
    };
    // A fixed value lets the cart test compare the session id letter by letter; the mixed case
    // also shows that the text is passed on unchanged.
    o.new_guid = [](std::string* guid) {
      *guid = "0000000A-000B-000c-0D0E-0F1011121314";
      return true;
    };
    // Puts the level in front of the text, so an expected line such as "5 [VelkPayment]..." checks
    // both at once.
    o.log = [this](int level, const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(std::to_string(level) + " " + line);
    };
    payment_ = std::make_unique<VelkPayment>(
        std::make_shared<VelkPayment::Pimpl>(std::move(o)));
  }
  void TearDown() override {
    // Offline mode outlasts a test, and one test ends with it switched on. Without this reset the
    // tests after it would have their calls refused.
    service::SetServiceOfflineMode(false);
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // Runs what has been posted so far, in order, and answers how many tasks that was. A task posted
  // while these run stays queued for the next call.
  size_t RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The queue is taken out under the lock but run without it: the tasks fire results and log
      // lines, which take the same non-recursive mutex and would deadlock.
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return posted_.size();
  }

  // The one record fired for `tag`, as `Record`; null (and a failure) when
  // there is not exactly one of that type.
  template <typename Record>
  Record* ResultOf(uint32_t tag) {
    std::lock_guard<std::mutex> hold(lock_);
    Record* found = nullptr;
    // Counts all results under the tag, whatever their type, so a second result or one of the
    // wrong type fails the test as surely as a missing one.
    int count = 0;
    for (const Fired& f : fired_) {
      if (f.tag != tag) continue;
      ++count;
      found = dynamic_cast<Record*>(f.record.get());
      EXPECT_EQ(static_cast<Record*>(f.record.get())->event_tag, tag);
    }
    EXPECT_EQ(count, 1) << "results for tag " << tag;
    EXPECT_NE(found, nullptr) << "record type for tag " << tag;
    // With two results there is no telling which one was meant, so null is answered. The pointer
    // stays owned by fired_; callers must not delete it.
    return count == 1 ? found : nullptr;
  }
  template <typename Record>
  std::string JsonOf(uint32_t tag) {
    Record* r = ResultOf<Record>(tag);
    // "(none)" keeps a missing record apart from one that arrived with an empty text, which the
    // size test expects as a proper result.
    return r != nullptr ? std::string(r->json_string) : "(none)";
  }

  // Looks for part of a line among all lines of the test. They are not cleared between cases, so a
  // match may stem from an earlier call.
  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Joins all lines for tests that must show a text is absent, such as a token or a gift code, and
  // for failure messages.
  std::string AllLines() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

  // The requests of type Request that the backend received for a method. Tests with two calls rely
  // on finding them in the order in which the tasks ran.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    return testing::SentRequests<Request>(*backend_, method);
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<VelkPayment> payment_;
  std::mutex lock_;
  std::vector<std::function<void()>> posted_;
  std::vector<Fired> fired_;
  std::vector<std::string> lines_;
  // Not guarded by lock_: tags are drawn while an operation is being accepted, which these tests
  // do on one thread.
  uint32_t tag_ = 0;
  // Atomic, since the outside's functions may be called from any thread while a test changes the
  // account.
  std::atomic<uint64_t> account_{kAccount};
};

// Builds a valid list request. goods_count is stored unchecked, so a test can claim 21 goods
// although the array holds 20.
VelkPayProductListRequest ListRequest(uint64_t goods_count) {
  VelkPayProductListRequest r;
  r.game_id = kGame;
  std::strcpy(r.order_id, "order-51");
  std::strcpy(r.extra_info, "extra");
  std::strcpy(r.goods_list_name, "name");
  std::strcpy(r.currency, "USD");
  r.goods_count = goods_count;
  // Fills the whole array whatever goods_count says, so entries sent beyond the count would be
  // noticed. The values differ per entry: index 2 gets id 102, number 3 and price 20, which
  // reveals swapped fields or a shifted order.
  for (uint64_t i = 0; i < kMaxPayGoodsItems; ++i) {
    r.goods[i] = {static_cast<uint32_t>(100 + i), static_cast<int32_t>(i + 1),
                  static_cast<int32_t>(10 * i)};
  }
  return r;
}

// Makes a product whose name follows from its id, 7 giving "n7". The prices used with it, such as
// 4 and 2.5, are exact in binary, so they can be compared as JSON text.
sandbox::SeededProduct CatalogueProduct(uint32_t id, float original,
                                        float discounted) {
  sandbox::SeededProduct p;
  p.product_id = id;
  p.name_json = "n" + std::to_string(id);
  p.desc_json = "d";
  p.original_price = original;
  p.discount_price = discounted;
  p.discount_type = 3;
  p.category = "c";
  p.picture = "u";
  return p;
}

TEST_F(PaymentTest, GoodsPurchaseSendsTheGoodsAndAnswersThePaymentPage) {
  // The account in the common store while the call is made is not the one
  // the task sends: the task reads it anew.
  account_ = kAccount + 1;
  const uint32_t tag =
      payment_->SendPayGoodsRequest({kGame, 0, 3, 499});  // goods id 0 is sent
  ASSERT_NE(tag, 0u);
  account_ = kAccount;
  // One operation posts exactly one task.
  EXPECT_EQ(RunPosted(), 1u);
  auto sent = Sent<BuyGoodsRequest>("PaymentServer.BuyGoods");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].xkqid(), kAccount);
  EXPECT_EQ(sent[0].game_id(), kGame);
  // An unset number also reads as 0, so only the presence check shows that goods id 0 was really
  // sent and not dropped as empty.
  EXPECT_TRUE(sent[0].has_goods_id());
  EXPECT_EQ(sent[0].goods_id(), 0u);
  EXPECT_EQ(sent[0].goods_num(), 3);
  EXPECT_EQ(sent[0].goods_price_refer(), 499);
  EXPECT_EQ(sent[0].purchase_channel(), 5);
  // Only the shopping cart purchase carries a stamp with a session; the other operations must
  // leave it unset.
  EXPECT_FALSE(sent[0].has_stamp());
  EXPECT_FALSE(sent[0].has_uin() || sent[0].has_skey() ||
               sent[0].has_language_type());
  auto* r = ResultOf<VelkPayProductResponse>(tag);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->get_event_id(), kCallResultPayGoods);
  EXPECT_EQ(r->result, 0);
  // Only the fixed part is compared, because the backend makes up the rest of the token.
  EXPECT_NE(std::strstr(r->url_params, "/pay?token=goods-"), nullptr)
      << r->url_params;
  EXPECT_TRUE(
      Logged("1 [VelkPayment]ProcessPayGoodsResponse, url_params exist"));
  // The page's parameters and token never reach a line.
  EXPECT_EQ(AllLines().find("token="), std::string::npos) << AllLines();
}

TEST_F(PaymentTest, GoodsListSendsTheUsedEntriesAndEchoesTheOrder) {
  struct Case {
    const char* name;
    uint64_t goods_count;
    int32_t accuracy;
  } kCases[] = {{"two goods, cents", 2, 3},
                {"no goods, accuracy not given", 0, 0},
                {"all twenty", kMaxPayGoodsItems, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one backend, so earlier requests must go before this case can expect exactly
    // one.
    backend_->ClearRequests();
    VelkPayProductListRequest input = ListRequest(c.goods_count);
    input.accuracy = c.accuracy;
    const uint32_t tag = payment_->SendPayGoodsListRequest(input);
    ASSERT_NE(tag, 0u);
    // The task works on its own copy.
    input = VelkPayProductListRequest{};
    RunPosted();
    auto sent = Sent<BuyGoodsListRequest>("PaymentServer.BuyGoodsList");
    ASSERT_EQ(sent.size(), 1u);
    const BuyGoodsListRequest& s = sent[0];
    EXPECT_EQ(s.xkqid(), kAccount);
    EXPECT_EQ(s.game_id(), kGame);
    EXPECT_EQ(s.orderid(), "order-51");
    EXPECT_EQ(s.extra_info(), "extra");
    EXPECT_EQ(s.goods_list_name(), "name");
    // Set although empty.
    EXPECT_TRUE(s.has_goods_list_desc() && s.has_goods_pic_url());
    EXPECT_EQ(s.currency(), "USD");
    EXPECT_EQ(s.purchase_channel(), 5);
    // An accuracy of 0 means it was not given, and the field is left out of the request instead of
    // being sent as 0. With 3 it is present and holds 3.
    EXPECT_EQ(s.has_accuracy(), c.accuracy != 0);
    if (c.accuracy != 0) {
      EXPECT_EQ(s.accuracy(), c.accuracy);
    }
    // Just the first goods_count entries may be sent: 2 of the 20 filled ones in the first case,
    // and an empty list, which is still accepted, in the second.
    ASSERT_EQ(s.goods_basic_request_info_list_size(),
              static_cast<int>(c.goods_count));
    for (int i = 0; i < s.goods_basic_request_info_list_size(); ++i) {
      EXPECT_EQ(s.goods_basic_request_info_list(i).goods_id(), 100u + i);
      EXPECT_EQ(s.goods_basic_request_info_list(i).goods_num(), i + 1);
      EXPECT_EQ(s.goods_basic_request_info_list(i).goods_price(), 10 * i);
    }
    auto* r = ResultOf<VelkPayProductListResponse>(tag);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->result, 0);
    // The order id comes back in the record, so a caller can match the result to its order without
    // keeping the tag.
    EXPECT_STREQ(r->order_id, "order-51");
    EXPECT_NE(std::strstr(r->url_params, "token=list-"), nullptr);
  }
  EXPECT_TRUE(Logged("1 [VelkPayment]DoSendPayGoodsListRequest, req = ["));
  EXPECT_EQ(AllLines().find("token="), std::string::npos) << AllLines();
}

// Input that cannot be sent answers tag 0, posts nothing and says why.
TEST_F(PaymentTest, RefusedInputAnswersNoTag) {
  // Says 21 while the array ends at 20. The count has to be refused before anything walks the
  // entries, or the read would run past the array.
  VelkPayProductListRequest too_many = ListRequest(kMaxPayGoodsItems + 1);
  VelkPayProductListRequest no_order = ListRequest(1);
  no_order.order_id[0] = '\0';
  VelkPayProductListRequest no_game = ListRequest(1);
  no_game.game_id = 0;
  VelkPayProductListRequest open_text = ListRequest(1);
  // Overwrites every byte, the closing NUL included. Treating this field as a C string would read
  // on into whatever follows it, so the end must be looked for within the field's size.
  std::memset(open_text.currency, 'U', sizeof(open_text.currency));
  // Each expected line begins with its level. Null price parameters are logged at level 1, while
  // the other null parameters are logged at level 5, which is why the implementation takes that
  // level as an argument.
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    const char* line;
  } kCases[] = {
      {"goods without game",
       [&] {
         return payment_->SendPayGoodsRequest({0, 1, 1, 1});
       },
       "5 [VelkPayment]SendPayGoodsRequest, game_id is invalid"},
      {"order status without game",
       [&] { return payment_->QueryOrderStatus(0); },
       "5 [VelkPayment]QueryOrderStatus, game_id is invalid"},
      {"list without game",
       [&] { return payment_->SendPayGoodsListRequest(no_game); },
       "5 [VelkPayment]SendPayGoodsListRequest, input param is invalid"},
      {"list without order id",
       [&] { return payment_->SendPayGoodsListRequest(no_order); },
       "5 [VelkPayment]SendPayGoodsListRequest, input param is invalid"},
      {"21 goods", [&] { return payment_->SendPayGoodsListRequest(too_many); },
       "5 [VelkPayment]SendPayGoodsListRequest, goods_count = [21] is more "
       "than 20"},
      {"currency without its end",
       [&] { return payment_->SendPayGoodsListRequest(open_text); },
       "5 [VelkPayment]SendPayGoodsListRequest, a text does not end"},
      {"null gift parameters", [&] { return payment_->QueryUserGift(nullptr); },
       "5 [VelkPayment]QueryUserGift, input param is invalid"},
      {"gift parameters without kind",
       [&] { return payment_->QueryUserGift("{}"); },
       "5 [VelkPayment]QueryUserGift, member gift_type not found"},
      {"gift parameters not JSON",
       [&] { return payment_->QueryUserGift("{gift_type:1"); },
       "5 [VelkPayment]QueryUserGift, param params_json failed"},
      {"null price parameters",
       [&] { return payment_->GetShoppingCartPrice(nullptr); },
       "1 [VelkPayment]GetShoppingCartPrice, input param is invalid"},
      {"null purchase parameters",
       [&] { return payment_->BuyShoppingCart(nullptr); },
       "5 [VelkPayment]BuyShoppingCart, input param is invalid"},
      {"null cancel parameters",
       [&] { return payment_->CancelShoppingCartOrder(nullptr); },
       "5 [VelkPayment]CancelShoppingCartOrder, input param is invalid"},
      {"cancel parameters not JSON",
       [&] { return payment_->CancelShoppingCartOrder("token_id=1"); },
       "5 [VelkPayment]CancelShoppingCartOrder, param params_json failed"},
      {"negative game id in a cart",
       [&] {
         // Taken as unsigned, -1 would wrap to 18446744073709551615, which is an acceptable id
         // elsewhere, so a negative number has to be refused while reading.
         return payment_->BuyShoppingCart(
             R"({"product_info_list":[{"game_id":-1,"product_id":1}]})");
       },
       "5 [VelkPayment]BuyShoppingCart, game_id is not a whole number"},
      {"price line that is no object",
       [&] {
         // The list itself is well formed but its element is a bare number, so the check has to be
         // made for each element and not just for the list.
         return payment_->GetShoppingCartPrice(R"({"commodity_list":[1]})");
       },
       "5 [VelkPayment]GetShoppingCartPrice, an element of commodity_list"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.call(), 0u) << c.name;
    EXPECT_TRUE(Logged(c.line)) << c.name << "\n" << AllLines();
  }
  // The refusals happen on the caller's thread, before a task exists, so there is no result to
  // wait for either.
  EXPECT_EQ(PostedCount(), 0u);
  EXPECT_EQ(tag_, 0u);  // no tag was drawn for them
}

TEST_F(PaymentTest, OrderStatusTellsTheSeededOrder) {
  // The order is stored for this game and account together, so asking for the next game id finds
  // nothing.
  backend_->SeedPaymentState(kGame, kAccount,
                             {"order-tok-1", 200, "paid in full"});
  const uint32_t seeded = payment_->QueryOrderStatus(kGame);
  const uint32_t unknown = payment_->QueryOrderStatus(kGame + 1);
  // Both results are of the same type; only their tags tell the two queries apart.
  ASSERT_NE(seeded, unknown);
  RunPosted();
  auto sent =
      Sent<QueryPaymentStateRequest>("PaymentLogServer.QueryPaymentState");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].xkq_id(), kAccount);
  EXPECT_EQ(sent[0].game_id(), kGame);
  EXPECT_FALSE(sent[0].has_stamp());
  auto* r = ResultOf<VelkQueryOrderStatusResponse>(seeded);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0);
  EXPECT_STREQ(r->token_id, "order-tok-1");
  EXPECT_EQ(r->payment_state, 200);
  EXPECT_STREQ(r->err_msg, "paid in full");
  EXPECT_TRUE(Logged(
      "1 [VelkPayment]ProcessQueryOrderStatusResponse, err_msg = [paid in "
      "full]"));
  auto* none = ResultOf<VelkQueryOrderStatusResponse>(unknown);
  ASSERT_NE(none, nullptr);
  // Having no order is not a failure: the result is 0, and the empty token and state 0 are what
  // the caller has to look at.
  EXPECT_EQ(none->result, 0);
  EXPECT_STREQ(none->token_id, "");
  EXPECT_EQ(none->payment_state, 0);
}

// Every operation under each way a call goes wrong: the backend's own code
// passes through; a call that fails, also a reply without its required
// `result`, answers 50 and copies nothing of the reply.
TEST_F(PaymentTest, EveryOperationAnswersTheBackendsCodeOr50) {
  // Gives the price query a product to answer with, so that its reply in the first condition holds
  // more than the result.
  backend_->SeedProducts(kGame, {CatalogueProduct(1, 4, 2)});
  struct Op {
    const char* name;
    std::function<uint32_t()> start;
    // Turns a record into short text: the result code, followed by " +" when further data was
    // copied. After a failure the bare code proves that nothing else came along. The order status
    // shows its code only.
    std::function<std::string(uint32_t tag)> result;  // "result" and what else
  };
  const std::string price_params =
      "{\"commodity_list\":[{\"game_id\":" + std::to_string(kGame) +
      ",\"goods_id\":\"1\",\"num\":1}]}";
  const std::string cart_params =
      "{\"product_info_list\":[{\"game_id\":" + std::to_string(kGame) +
      ",\"product_id\":1,\"product_num\":1}]}";
  auto plain = [](auto* r) -> std::string {
    return r == nullptr ? "(none)" : std::to_string(r->result);
  };
  // A document with more members than "result" counts as carrying data. The empty gift list adds
  // no member, hence the plain "0" expected for it.
  auto json = [](const std::string& text) {
    Json::Value doc;
    ParseJsonWithComments(text, &doc);
    return doc["result"].asString() + (doc.size() > 1 ? " +" : "");
  };
  // The order here must match the order of the expected values below, as both are read with the
  // same index.
  std::vector<Op> ops = {
      {"goods",
       [&] {
         return payment_->SendPayGoodsRequest({kGame, 1, 1, 1});
       },
       [&](uint32_t t) {
         auto* r = ResultOf<VelkPayProductResponse>(t);
         return plain(r) + (r && r->url_params[0] ? " +" : "");
       }},
      {"list",
       [&] { return payment_->SendPayGoodsListRequest(ListRequest(1)); },
       [&](uint32_t t) {
         auto* r = ResultOf<VelkPayProductListResponse>(t);
         return plain(r) + (r && r->order_id[0] ? " +" : "");
       }},
      {"order", [&] { return payment_->QueryOrderStatus(kGame); },
       [&](uint32_t t) {
         return plain(ResultOf<VelkQueryOrderStatusResponse>(t));
       }},
      {"gift", [&] { return payment_->QueryUserGift(R"({"gift_type":0})"); },
       [&](uint32_t t) { return json(JsonOf<QueryUserGiftResponseInfo>(t)); }},
      {"price",
       [&] { return payment_->GetShoppingCartPrice(price_params.c_str()); },
       [&](uint32_t t) {
         return json(JsonOf<GetShoppingCartPriceResponseInfo>(t));
       }},
      {"cart", [&] { return payment_->BuyShoppingCart(cart_params.c_str()); },
       [&](uint32_t t) {
         return json(JsonOf<BuyShoppingCartResponseInfo>(t));
       }},
      {"cancel",
       [&] { return payment_->CancelShoppingCartOrder(R"({"token_id":"x"})"); },
       [&](uint32_t t) {
         return json(JsonOf<CancelShoppingCartOrderResponseInfo>(t));
       }},
  };
  // The conditions run from top to bottom and each one sets the state for all operations after it.
  // In the first, cancelling gives 2210002 because no order has the token "x".
  struct Condition {
    const char* name;
    std::function<void()> set;
    std::vector<std::string> expected;  // per operation
  } kConditions[] = {
      {"answered", [] {}, {"0 +", "0 +", "0", "0", "0 +", "0 +", "2210002"}},
      {"failure code",
       [&] {
         // The second value is the code the backend answers with. It must reach every record
         // unchanged, unlike a failed call, which becomes 50.
         backend_->SetPaymentSwitches({false, 2210077, false, false});
       },
       {"2210077", "2210077", "2210077", "2210077", "2210077", "2210077",
        "2210077"}},
      {"reply without result",
       [&] {
         // A reply without its required field cannot be told apart from garbage, so it counts as a
         // failed call: 50, although the backend did answer.
         backend_->SetPaymentSwitches({true, 0, false, false});
       },
       {"50", "50", "50", "50", "50", "50", "50"}},
      {"offline",
       [&] {
         // Clears the previous condition first; otherwise the 50 could still come from the missing
         // result and would prove nothing about offline mode.
         backend_->SetPaymentSwitches({});
         service::SetServiceOfflineMode(true);
       },
       {"50", "50", "50", "50", "50", "50", "50"}},
  };
  for (const Condition& c : kConditions) {
    c.set();
    for (size_t i = 0; i < ops.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + ", " + ops[i].name);
      const uint32_t tag = ops[i].start();
      ASSERT_NE(tag, 0u);
      // Run after every start, so each operation meets the condition on its own.
      RunPosted();
      EXPECT_EQ(ops[i].result(tag), c.expected[i]);
    }
  }
  // The offline refusals name the channel's own code.
  EXPECT_TRUE(
      Logged("5 [VelkPayment]DoSendPayGoodsRequest, invoke failed, result = "
             "[1030001]"));
  // The channel's code 1030001 appears only in the log, while the record holds 50. JSON operations
  // label it errCode; those with plain structs label it result.
  EXPECT_TRUE(Logged(
      "5 [VelkPayment]DoCancelShoppingCartOrder, invoke failed, errCode = "
      "[1030001]"));
}

// A text longer than its field is not cut into another address: the field
// stays empty and a line says so.
TEST_F(PaymentTest, TooLongPageParametersLeaveTheFieldEmpty) {
  // The third switch makes the backend answer page parameters of 300 bytes, more than the 256-byte
  // fields can take.
  backend_->SetPaymentSwitches({false, 0, true, false});
  const uint32_t goods = payment_->SendPayGoodsRequest({kGame, 1, 1, 1});
  const uint32_t list = payment_->SendPayGoodsListRequest(ListRequest(1));
  const uint32_t cart = payment_->BuyShoppingCart(
      "{\"product_info_list\":[{\"game_id\":1,\"product_id\":1}]}");
  RunPosted();
  auto* g = ResultOf<VelkPayProductResponse>(goods);
  auto* l = ResultOf<VelkPayProductListResponse>(list);
  ASSERT_TRUE(g != nullptr && l != nullptr);
  // The purchase itself went through, so the result stays 0. A caller must therefore check for
  // empty parameters and not rely on the result alone.
  EXPECT_EQ(g->result, 0);
  EXPECT_STREQ(g->url_params, "");
  EXPECT_STREQ(l->url_params, "");
  // One field that does not fit does not hold back the others.
  EXPECT_STREQ(l->order_id, "order-51");
  EXPECT_TRUE(Logged(
      "5 [VelkPayment]ProcessPayGoodsResponse, url_params of 300 bytes does "
      "not fit its 256-byte field, left empty"));
  EXPECT_TRUE(
      Logged("5 [VelkPayment]ProcessPayGoodsListResponse, url_params "
             "of 300 bytes"));
  // A document has room for it.
  Json::Value doc;
  ASSERT_TRUE(
      ParseJsonWithComments(JsonOf<BuyShoppingCartResponseInfo>(cart), &doc));
  // The JSON record has no 256-byte field for the parameters, so all 300 bytes arrive.
  EXPECT_EQ(doc["url_params"].asString().size(), 300u);
}

TEST_F(PaymentTest, GiftQueryListsTheKindAskedFor) {
  sandbox::SeededGift coupon;
  coupon.gift = "COUPON-1";
  coupon.gift_type = 1;
  coupon.expire_time = 100;
  // This is 2 to the power of 32, plus 1. Cut to 32 bits it would come out as 1, so the expected
  // text proves the full width is kept.
  coupon.limit_game_id = 4294967297ull;
  coupon.used_state = 1;
  sandbox::SeededGift code = coupon;
  code.gift = "CODE-2";
  code.gift_type = 2;
  // A gift with no game limit has no limit_game_id member in the document at all, as the expected
  // text for CODE-2 shows.
  code.limit_game_id = 0;
  backend_->SeedGifts(kAccount, {coupon, code});
  const uint32_t all = payment_->QueryUserGift(R"({"gift_type":null})");
  const uint32_t coupons = payment_->QueryUserGift(R"({"gift_type":1.7})");
  RunPosted();
  auto sent = Sent<QueryUserGiftRequest>("GiftServer.QueryUserGift");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].xkqid(), kAccount);
  EXPECT_EQ(sent[0].gift_type(), 0);
  EXPECT_EQ(sent[1].gift_type(), 1);
  EXPECT_FALSE(sent[0].has_stamp());
  EXPECT_EQ(sent[0].gift_info_list_size(), 0);
  const std::string coupon_json =
      "{\"expire_time\":100,\"gift\":\"COUPON-1\",\"gift_type\":1,"
      "\"limit_game_id\":4294967297,\"max_gift_value\":0,\"used_state\":1}";
  // Compared as exact text: members in alphabetical order, no spaces and one closing newline. A
  // caller receives precisely this form.
  EXPECT_EQ(JsonOf<QueryUserGiftResponseInfo>(coupons),
            "{\"gifts\":[" + coupon_json + "],\"result\":0}\n");
  EXPECT_EQ(JsonOf<QueryUserGiftResponseInfo>(all),
            "{\"gifts\":[" + coupon_json +
                ",{\"expire_time\":100,\"gift\":\"CODE-2\",\"gift_type\":2,"
                "\"max_gift_value\":0,\"used_state\":1}],\"result\":0}\n");
  // Gift codes never reach a line; the kind does.
  EXPECT_TRUE(Logged("1 [VelkPayment]QueryUserGift, result = [0]"));
  EXPECT_EQ(AllLines().find("COUPON"), std::string::npos) << AllLines();
}

// The record holds documents of up to 65,535 bytes and its NUL; a longer
// one leaves it empty, with a line, and still arrives.
TEST_F(PaymentTest, GiftDocumentsFitUpTo65535Bytes) {
  sandbox::SeededGift gift;
  gift.gift = "G";
  // What the document adds around the description.
  QueryUserGiftResponse shape;
  // Builds the same gift the backend will return, with an empty description, to measure the
  // document around it. Its members must match those of the seeded gift, or the computed sizes
  // would be off.
  GiftInfo* info = shape.add_gift_info_list();
  info->set_gift("G");
  info->set_gift_type(EnumGiftType_Coupon);
  info->set_expire_time(0);
  info->set_max_gift_value(0);
  info->set_desc("");
  info->set_used_state(GiftUsedState_Unused);
  const size_t around =
      payment_json::CompactText(payment_json::GiftListDocument(0, shape))
          .size();
  // Tests both sides of the limit: 65,535 bytes must arrive whole, and 65,536 must leave the
  // record empty.
  for (size_t size : {kMaxPaymentJsonBytes, kMaxPaymentJsonBytes + 1}) {
    SCOPED_TRACE(size);
    // Each 'd' adds one byte, as the letter needs no escaping. If the surrounding document took
    // 100 bytes, 65,435 letters would bring it to 65,535 exactly.
    gift.desc.assign(size - around, 'd');
    backend_->SeedGifts(kAccount, {gift});
    const uint32_t tag = payment_->QueryUserGift(R"({"gift_type":0})");
    RunPosted();
    EXPECT_EQ(JsonOf<QueryUserGiftResponseInfo>(tag).size(),
              size == kMaxPaymentJsonBytes ? size : 0u);
  }
  EXPECT_TRUE(Logged(
      "5 [VelkPayment]ProcessQueryUserGiftResponse, json string size is too "
      "large."));
  // The seeded gifts are emptied, so the oversized reply now comes from the fourth switch alone.
  backend_->SetPaymentSwitches({false, 0, false, true});
  backend_->SeedGifts(kAccount, {});
  const uint32_t huge = payment_->QueryUserGift(R"({"gift_type":0})");
  RunPosted();
  // An empty text and not "(none)": the record was still fired, so the caller is not left waiting.
  EXPECT_EQ(JsonOf<QueryUserGiftResponseInfo>(huge), "");
}

TEST_F(PaymentTest, CartPriceSendsTheLinesAndAnswersTheirPrices) {
  // The amounts expected below follow from these values. Two pieces at 4 give 8.0 originally and
  // 5.0 at the discount price of 2.5. OFF-50 takes 0.50 off the line, leaving 4.5, and OFF-25
  // takes 0.25 off the total, leaving 4.25. The coinvale amounts are the same prices times 100:
  // 800, 450 and 425.
  backend_->SeedProducts(kGame, {CatalogueProduct(7, 4, 2.5f)});
  sandbox::SeededGift gift;
  gift.gift = "OFF-50";
  gift.value_cents = 50;
  sandbox::SeededGift whole = gift;
  whole.gift = "OFF-25";
  whole.value_cents = 25;
  backend_->SeedGifts(kAccount, {gift, whole});
  // A fixed clock makes cur_time predictable, without which the document could not be compared as
  // a whole.
  sandbox::PriceSwitches clock;
  clock.cur_time = 1700000000;
  backend_->SetPriceSwitches(clock);
  // The ids of goods and activity are given as strings, sent as the numbers 7 and 900, and
  // returned as strings. The input name goods_id becomes product_id in the request and in the
  // answer.
  const std::string params =
      "{\"commodity_list\":[{\"game_id\":" + std::to_string(kGame) +
      ",\"goods_id\":\"7\",\"num\":2,\"use_gift_list\":[\"OFF-50\"],"
      "\"activity_id\":\"900\"}],\"total_info\":[\"OFF-25\"]}";
  std::string caller_text = params;
  const uint32_t tag = payment_->GetShoppingCartPrice(caller_text.c_str());
  ASSERT_NE(tag, 0u);
  // The caller's text may go as soon as the call returns.
  caller_text.assign(caller_text.size(), 'x');
  RunPosted();
  auto sent =
      Sent<GetShoppingCartPriceRequest>("PriceServer.GetShoppingCartPrice");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].xkqid(), kAccount);
  EXPECT_FALSE(sent[0].has_stamp());
  ASSERT_EQ(sent[0].commodity_list_size(), 1);
  EXPECT_EQ(sent[0].commodity_list(0).game_id(), kGame);
  EXPECT_EQ(sent[0].commodity_list(0).product_id(), 7u);
  EXPECT_EQ(sent[0].commodity_list(0).activity_info().activity_id(), 900u);
  EXPECT_EQ(JsonOf<GetShoppingCartPriceResponseInfo>(tag),
            "{\"commodity_list\":[{\"activity_info\":{\"activity_id\":\"900\","
            "\"cur_price\":2.5,\"discount_type\":3,\"old_price\":4.0},"
            "\"currency\":\"USD\",\"final_price\":4.5,"
            "\"final_price_for_coinvale\":450,\"game_id\":" +
                std::to_string(kGame) +
                ",\"num\":2,\"original_price\":8.0,"
                "\"original_price_for_coinvale\":800,\"product_category\":"
                "\"c\",\"product_desc\":\"d\",\"product_id\":\"7\","
                "\"product_name\":\"n7\",\"product_url\":\"u\","
                "\"use_gift_list\":[{\"audit_info\":{\"sponsor\":\"1\","
                "\"value\":0.5},\"cur_price\":4.5,\"gift\":\"OFF-50\","
                "\"old_price\":5.0,\"used_state\":2}]}],\"cur_time\":"
                "1700000000,\"result\":0,\"total_info\":{\"currency\":\"USD\","
                "\"final_price\":4.25,\"final_price_for_coinvale\":425,"
                "\"original_price\":8.0,\"original_price_for_coinvale\":800,"
                "\"use_gift_list\":[{\"audit_info\":{\"sponsor\":\"1\","
                "\"value\":0.25},\"cur_price\":4.25,\"gift\":\"OFF-25\","
                "\"old_price\":4.5,\"used_state\":2}]}}\n");
  EXPECT_TRUE(Logged("1 [VelkPayment]GetShoppingCartPrice, params_json size=[" +
                     std::to_string(params.size()) + "]"));
  // The input contains gift codes, so the trace line gives its size and not its text.
  EXPECT_EQ(AllLines().find("OFF-"), std::string::npos) << AllLines();
}

TEST_F(PaymentTest, CartPurchaseAndCancellation) {
  // The game id is the largest 64-bit value. Read through a double it would be rounded to 2 to the
  // power of 64 and no longer fit, so it has to be read as an integer.
  const uint32_t bought = payment_->BuyShoppingCart(R"({
      "product_info_list": [{"game_id": 18446744073709551615,
                             "product_id": 7, "product_num": 2,
                             "gift_info_list": [{"gift": "P-GIFT",
                                                 "gift_type": 1}]}],
      "gift_info_list": [{}]})");
  ASSERT_NE(bought, 0u);
  RunPosted();
  auto sent = Sent<BuyShoppingCartRequest>("PaymentServer.BuyShoppingCart");
  ASSERT_EQ(sent.size(), 1u);
  const BuyShoppingCartRequest& s = sent[0];
  EXPECT_EQ(s.xkqid(), kAccount);
  EXPECT_EQ(s.purchase_channel(), 5);
  EXPECT_EQ(s.stamp().session_id().guid(),
            "0000000A-000B-000c-0D0E-0F1011121314");
  // The credential in the stamp names the platform account as well, the same one as in xkqid, and
  // not the player id from the ticket slot.
  EXPECT_EQ(s.stamp().credential().userid(), kAccount);
  EXPECT_EQ(s.stamp().credential().userid_type(), 1);
  ASSERT_EQ(s.product_info_list_size(), 1);
  EXPECT_EQ(s.product_info_list(0).game_id(), UINT64_MAX);
  EXPECT_EQ(s.product_info_list(0).gift_info_list(0).gift(), "P-GIFT");
  ASSERT_EQ(s.gift_info_list_size(), 1);
  // An empty object in the list is kept as an entry, and its gift code is set to an empty text
  // instead of being left out.
  EXPECT_TRUE(s.gift_info_list(0).has_gift());
  // Members the caller did not give stay unset, so the backend can tell them from empty ones.
  EXPECT_FALSE(s.has_uin() || s.has_skey() || s.has_shopping_cart_name() ||
               s.has_buy_token() || s.has_delivery_xkqid() || s.has_pkey() ||
               s.has_promoter() || s.has_meta_data());
  Json::Value doc;
  ASSERT_TRUE(
      ParseJsonWithComments(JsonOf<BuyShoppingCartResponseInfo>(bought), &doc));
  EXPECT_EQ(doc["result"].asInt(), 0);
  const std::string page = doc["url_params"].asString();
  // Adding 6 skips "token=" itself. The rest of the text is taken as the token, which works
  // because it is the last parameter.
  const std::string token = page.substr(page.find("token=") + 6);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix.
  ASSERT_EQ(token.rfind("cart-", 0), 0u) << page;

  const std::string cancel = "{\"token_id\":\"" + token + "\"}";
  // Both cancellations are accepted before either runs, since a token is not checked on the
  // caller's thread. Running in order, the first cancels the order and the second finds nothing
  // left to cancel.
  const uint32_t first = payment_->CancelShoppingCartOrder(cancel.c_str());
  const uint32_t again = payment_->CancelShoppingCartOrder(cancel.c_str());
  RunPosted();
  auto cancels = Sent<CancelShoppingCartOrderRequest>(
      "PaymentServer.CancelShoppingCartOrder");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].xkqid(), kAccount);
  EXPECT_EQ(cancels[0].token_id(), token);
  EXPECT_FALSE(cancels[0].has_stamp());
  EXPECT_EQ(JsonOf<CancelShoppingCartOrderResponseInfo>(first),
            "{\"result\":0,\"token_id\":\"" + token + "\"}\n");
  // A refused cancellation answers the code alone; token_id is present only on success.
  EXPECT_EQ(JsonOf<CancelShoppingCartOrderResponseInfo>(again),
            "{\"result\":2210002}\n");
  EXPECT_EQ(AllLines().find(token), std::string::npos) << AllLines();
  EXPECT_EQ(AllLines().find("P-GIFT"), std::string::npos) << AllLines();
}

// Writes each result down as "id tag result" during the call, so it holds no pointer to the event
// afterwards. An event of another type is noted with "?".
class RecordingResult : public IVelkCallResult {
 public:
  void OnVelkCallResult(int32_t id, EventBase* event, uint32_t tag) override {
    auto* r = dynamic_cast<VelkQueryOrderStatusResponse*>(event);
    seen.push_back(std::to_string(id) + " " + std::to_string(tag) + " " +
                   (r != nullptr ? std::to_string(r->result) : "?"));
  }
  std::vector<std::string> seen;
};

// The library's own wiring: tags come from the callback manager, and a
// result fired before its handler registers waits for it.
TEST_F(PaymentTest, ACallResultWaitsForALateHandler) {
  PaymentOutside o = PaymentOutside::Library();
  std::vector<std::function<void()>> posted;
  // Only the posting is replaced. The tasks then run at a known point, before any handler is
  // registered, while tags and results go through the real callback manager.
  o.post = [&posted](std::function<void()> task) {
    posted.push_back(std::move(task));
  };
  VelkPayment library(std::make_shared<VelkPayment::Pimpl>(std::move(o)));
  const uint32_t first = library.QueryOrderStatus(kGame);
  const uint32_t second = library.QueryOrderStatus(kGame);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  for (auto& task : posted) task();
  CallbackMgr& mgr = CallbackMgr::Instance();
  mgr.PeekEvents();  // nobody listens yet: the results wait
  RecordingResult handler;
  // Registered in the reverse order of the calls, to show that waiting results are matched by tag
  // and not by arrival.
  mgr.AddCallResult(kCallResultQueryOrderStatus, &handler, second);
  mgr.AddCallResult(kCallResultQueryOrderStatus, &handler, first);
  mgr.PeekEvents();
  mgr.PeekEvents();
  // Exactly two after two rounds: each handler gets its result, and none is delivered a second
  // time.
  ASSERT_EQ(handler.seen.size(), 2u);
  // The order of delivery is not part of the check, so both lists are sorted as text before they
  // are compared.
  std::sort(handler.seen.begin(), handler.seen.end());
  // The call result id is written out as a number, so a change to the constant, which callers rely
  // on, makes this test fail.
  std::vector<std::string> expected = {
      "202003 " + std::to_string(first) + " 0",
      "202003 " + std::to_string(second) + " 0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(handler.seen, expected);
  EXPECT_EQ(&VelkPayment::Instance(), &VelkPayment::Instance());
}

// The order of the operations is what other modules call through.
TEST(VelkPaymentObjectTest, OperationsSitInTheirSlotsAndAnswer0Alone) {
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"SendPayGoodsRequest",
               VirtualSlotOf(&IVelkPayment::SendPayGoodsRequest)},
              {"SendPayGoodsListRequest",
               VirtualSlotOf(&IVelkPayment::SendPayGoodsListRequest)},
              {"QueryOrderStatus",
               VirtualSlotOf(&IVelkPayment::QueryOrderStatus)},
              {"QueryUserGift", VirtualSlotOf(&IVelkPayment::QueryUserGift)},
              {"GetShoppingCartPrice",
               VirtualSlotOf(&IVelkPayment::GetShoppingCartPrice)},
              {"BuyShoppingCart",
               VirtualSlotOf(&IVelkPayment::BuyShoppingCart)},
              {"CancelShoppingCartOrder",
               VirtualSlotOf(&IVelkPayment::CancelShoppingCartOrder)},
          },
          SlotAfter<IVelkPayment>(), 0, 2),
      "");
  // Without an implementation behind it, every operation must still return, and answers 0 just as
  // it does for refused input.
  VelkPayment alone(nullptr);
  EXPECT_EQ(alone.SendPayGoodsRequest({kGame, 1, 1, 1}), 0u);
  EXPECT_EQ(alone.SendPayGoodsListRequest(ListRequest(1)), 0u);
  EXPECT_EQ(alone.QueryOrderStatus(kGame), 0u);
  EXPECT_EQ(alone.QueryUserGift(R"({"gift_type":0})"), 0u);
  EXPECT_EQ(alone.GetShoppingCartPrice("{}"), 0u);
  EXPECT_EQ(alone.BuyShoppingCart("{}"), 0u);
  EXPECT_EQ(alone.CancelShoppingCartOrder("{}"), 0u);
}

}  // namespace
}  // namespace velk
