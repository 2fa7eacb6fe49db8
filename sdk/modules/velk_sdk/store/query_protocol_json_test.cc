// The manager's JSON price query over the price cache and the sandbox's
// "PriceServer", and the reading and writing of its JSON texts.
#include "sdk/modules/velk_sdk/store/query_protocol_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/json_text.h"
#include "sdk/modules/velk_sdk/store/query_price_test_support.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_results.h"
#include "sdk/modules/velk_sdk/store/velk_payment.h"

namespace velk {
namespace {

using testing::KeepingHandler;
using testing::kRigGameId;

// Drives the JSON operations of a manager that is built anew for each test, with prices coming
// from the sandbox backend and payments from two lambdas in the fixture. A request returns a tag.
// The component's answer then reaches the manager as a call result, and a further event pass
// delivers the manager's JSON text under the returned tag. Payment answers do not come by
// themselves: a test has to fire them under the tag the lambda gave out last. The last two tests
// leave the manager out and call the JSON reading and writing functions directly.
constexpr char kZeroPrices[] =
    "\"begin_time\":0,\"currency_type\":\"\",\"current_price\":0,"
    "\"current_price_for_coinvale\":0,\"discount_type\":0,"
    "\"downloadable_time\":0,\"end_time\":0,\"limit_type\":0,"
    "\"original_price\":0.0,";

class QueryProtocolJsonTest : public testing::PriceRig {
 protected:
  void SetUp() override {
    PriceRig::SetUp();
    price_pimpl_ = NewPrice();
    price_ = std::make_unique<QueryProductPrice>(price_pimpl_);
    // The outside receives a plain pointer to the price object, so `price_` has to exist by now
    // and stay alive while the manager may use it.
    QueryProtocolOutside outside = RigOutside(price_.get());
    // The payment component's part: a fresh tag per request, and what it
    // was asked for.
    outside.pay_goods = [this](uint64_t game_id, uint32_t goods_id,
                               uint32_t goods_num, uint32_t refer_price) {
      // Counts the requests that reach the payment component, which lets the refusal test prove
      // that none did.
      ++pay_asked_;
      // Keeps only the last request, widened to 64 bits and in argument order: goods 3, number 2
      // and price 600 for game 2100 become {2100, 3, 2, 600}.
      asked_ = {game_id, goods_id, goods_num, refer_price};
      return NextComponentTag();
    };
    outside.query_order_status = [this](uint64_t game_id) {
      ++pay_asked_;
      // Assigning a braced single value gives a vector holding that one id, not a vector of that
      // length.
      asked_ = {game_id};
      return NextComponentTag();
    };
    // Both lambdas are in place before the outside is handed over, and they share the fixture's
    // counters with the tests.
    mgr_ = std::make_shared<QueryProtocolMgr::Pimpl>(outside);
  }
  // Fires the payment component's answer to the last request under its tag.
  void FirePayment(bool pay, uint32_t result, const std::string& text) {
    // The two kinds of answer differ in record type and event id, but both go out under
    // `component_tag_`, so a request must have been made first. The event still needs a PeekEvents
    // pass to reach the manager.
    if (pay) {
      auto reply = std::make_shared<VelkPayProductResponse>();
      reply->result = static_cast<VelkResult>(result);
      reply->event_tag = component_tag_;
      // At most size - 1 bytes are copied, so a text of that full length leaves the last byte as
      // the new record had it.
      std::strncpy(reply->url_params, text.c_str(),
                   sizeof(reply->url_params) - 1);
      CallbackMgr::Instance().FireEventWithTag(kCallResultPayGoods, reply,
                                               component_tag_);
    } else {
      auto reply = std::make_shared<VelkQueryOrderStatusResponse>();
      reply->result = static_cast<VelkResult>(result);
      reply->event_tag = component_tag_;
      std::strncpy(reply->token_id, text.c_str(), sizeof(reply->token_id) - 1);
      // The state and the message are fixed, and they come back in the expected order text as
      // "status":200 and "err_msg":"paid".
      reply->payment_state = 200;
      std::strncpy(reply->err_msg, "paid", sizeof(reply->err_msg) - 1);
      CallbackMgr::Instance().FireEventWithTag(kCallResultQueryOrderStatus,
                                               reply, component_tag_);
    }
  }
  uint32_t NextComponentTag() {
    // Remembers the tag so that FirePayment can answer under it. With `give_tags_` off the
    // component returns 0, its sign that nothing was started.
    component_tag_ = give_tags_ ? CallbackMgr::Instance().NextHandlerId() : 0;
    return component_tag_;
  }

  // The answer to `parameters`, "" when none arrived.
  std::string PriceAnswer(const std::string& parameters) {
    // The tag is taken before any event pass, because the handler below can only look for an
    // answer by its tag.
    uint32_t tag = mgr_->QueryProductPrice(parameters.c_str());
    EXPECT_NE(tag, 0u) << parameters;
    // The first pass hands the price to the manager, the second its answer.
    CallbackMgr::Instance().PeekEvents();
    KeepingHandler<VelkQueryProductPriceResult> handler;
    if (!handler.Receive(kCallResultQueryProductPriceResult, tag)) return "";
    // The tag inside the record must agree with the one it was delivered under, since a caller may
    // read either.
    EXPECT_EQ(handler.records[tag].tag, tag);
    return handler.records[tag].json;
  }

  std::shared_ptr<QueryProductPrice::Pimpl> price_pimpl_;
  std::unique_ptr<QueryProductPrice> price_;
  // Declared after `price_`, so the fixture lets go of the manager before it destroys the price
  // object that the manager's outside points to.
  std::shared_ptr<QueryProtocolMgr::Pimpl> mgr_;
  int pay_asked_ = 0;
  std::vector<uint64_t> asked_;
  uint32_t component_tag_ = 0;
  bool give_tags_ = true;
};

TEST_F(QueryProtocolJsonTest, PriceAnswerIsTheCachedRecordByteForByte) {
  sandbox::PriceSwitches switches;
  // This time lies between the record's begin_time 1600000000 and end_time 1900000000, and it
  // returns in the answer as server_time.
  switches.cur_time = 1700000000;
  backend_->SetPriceSwitches(switches);
  backend_->SeedPrice(FullPrice(51));
  const std::string priced =
      "{\"begin_time\":1600000000,\"currency_type\":\"EUR\","
      "\"current_price\":9.75,\"current_price_for_coinvale\":975,"
      "\"discount_type\":3,\"downloadable_time\":1650000000,"
      "\"end_time\":1900000000,\"limit_type\":1,\"original_price\":12.5,"
      "\"original_price_for_coinvale\":1250,\"result\":0,"
      "\"server_time\":1700000000}\n";
  EXPECT_EQ(PriceAnswer("{\"game_id\":2100,\"product_id\":51}"), priced);
  // A fresh price answers from the cache, without the backend.
  size_t calls = PriceCalls();
  EXPECT_EQ(PriceAnswer("{\"game_id\":2100,\"product_id\":51,\"cache\":1}"),
            priced);
  // Equal texts alone would not show where the second answer came from; the unchanged call count
  // does.
  EXPECT_EQ(PriceCalls(), calls);
}

TEST_F(QueryProtocolJsonTest, FailedPriceQueriesAnswerTheirResultAndZeros) {
  backend_->SeedPrice(FullPrice(52));
  // A failed query is still accepted with a tag. Its failure shows only in the result member of
  // the text, here 1030001.
  service::SetServiceOfflineMode(true);
  // The shared zero text stops after original_price, so each case supplies its own result. In it
  // current_price is the integer 0 and original_price the real 0.0, a difference that this exact
  // comparison keeps.
  EXPECT_EQ(PriceAnswer("{\"game_id\":2100,\"product_id\":52}"),
            std::string("{") + kZeroPrices +
                "\"original_price_for_coinvale\":0,\"result\":1030001,"
                "\"server_time\":0}\n");
  // Must be switched back before the next query, which would otherwise meet the offline failure
  // instead of the other account's reply.
  service::SetServiceOfflineMode(false);
  // A reply priced for another account is no price of this player's.
  sandbox::PriceSwitches other;
  other.other_xkqid = true;
  backend_->SetPriceSwitches(other);
  EXPECT_EQ(PriceAnswer("{\"game_id\":2100,\"product_id\":52}"),
            std::string("{") + kZeroPrices +
                "\"original_price_for_coinvale\":0,\"result\":1,"
                "\"server_time\":0}\n");
}

TEST_F(QueryProtocolJsonTest, RefusalsComeInOrderWithTheirLines) {
  using Operation = uint32_t (QueryProtocolMgr::Pimpl::*)(const char*);
  // Member pointers let one table drive all three operations through the same loop.
  const Operation pay = &QueryProtocolMgr::Pimpl::PayProductRequest;
  const Operation order = &QueryProtocolMgr::Pimpl::QueryOrderStatus;
  const Operation price = &QueryProtocolMgr::Pimpl::QueryProductPrice;
  struct Case {
    Operation operation;
    const char* parameters;
    const char* line;
  } cases[] = {
      {price, "", "QueryProductPrice, json_param is invalid"},
      {price, "{\"game_id\":", "QueryProductPrice, parse json value failed"},
      {price, "[2100, 5]", "QueryProductPrice, parse json value failed"},
      {price, "{\"product_id\":5}",
       "QueryProductPrice, no game_id value in json_param"},
      {price, "{\"game_id\":2100}",
       "QueryProductPrice, no product_id value in json_param"},
      {price, "{\"game_id\":0,\"product_id\":5}",
       "QueryProductPrice, game_id is invalid"},
      {price, "{\"game_id\":\"2100\",\"product_id\":5}",
       "QueryProductPrice, game_id is invalid"},
      {price, "{\"game_id\":-2100,\"product_id\":5}",
       "QueryProductPrice, game_id is invalid"},
      {price, "{\"game_id\":1e30,\"product_id\":5}",
       "QueryProductPrice, game_id is invalid"},
      {pay, "", "PayProductRequest, json_param is invalid"},
      {pay, "{", "PayProductRequest, parse json value failed"},
      {pay, "{\"product_id\":1,\"product_num\":1,\"refer_price\":1}",
       "PayProductRequest, no game_id value in json_param"},
      {pay, "{\"game_id\":0,\"product_num\":1,\"refer_price\":1}",
       "PayProductRequest, no product_id value in json_param"},
      {pay, "{\"game_id\":0,\"product_id\":1,\"refer_price\":1}",
       "PayProductRequest, no product_num value in json_param"},
      {pay, "{\"game_id\":0,\"product_id\":1,\"product_num\":1}",
       "PayProductRequest, no refer_price value in json_param"},
      {pay,
       "{\"game_id\":0,\"product_id\":1,\"product_num\":1,\"refer_price\":1}",
       "PayProductRequest, game_id is invalid"},
      {order, "", "QueryOrderStatus, js_string is invalid"},
      {order, "7", "QueryOrderStatus, parse json value failed"},
      {order, "{\"gameid\":2100}",
       "QueryOrderStatus, no game_id value in json_param"},
      {order, "{\"game_id\":null}", "QueryOrderStatus, game_id is invalid"},
  };
  // The rows pin the order of the checks: empty text, parsing, missing members, then the value of
  // game_id. A payment with game_id 0 and no product_num, for example, reports the missing member,
  // and only the row with all four members reports the invalid id.
  for (const Case& c : cases) {
    // Marked for each row because several rows expect the same line. Four price rows end in
    // "game_id is invalid", and an earlier one must not satisfy a later one.
    MarkLog();
    // A shared_ptr has no member-pointer arrow, so it is dereferenced before the operation is
    // applied.
    EXPECT_EQ(((*mgr_).*c.operation)(c.parameters), 0u) << c.parameters;
    EXPECT_NE(LogSinceMark().find(c.line), std::string::npos) << c.parameters;
  }
  // A null pointer is refused with 0, as the empty text is.
  EXPECT_EQ(mgr_->QueryProductPrice(nullptr), 0u);
  // Read once after all the rows, so a single refused request that still started something would
  // show up here.
  EXPECT_EQ(posted_.load(), 0);
  EXPECT_EQ(pay_asked_, 0);
  EXPECT_EQ(PriceCalls(), 0u);
}

// A result other than 0 empties the payload: the address "ignored" is not passed on, and
// order_info turns from an object into an empty text. The result itself is kept unchanged, as
// 2080001 shows.
TEST_F(QueryProtocolJsonTest, PaymentAnswersAreWrittenByteForByte) {
  struct Case {
    bool pay;  // else the order status
    uint32_t result;
    std::string text;  // the address, or the order's token
    std::string expected;
  } cases[] = {
      {true, 0, "token=abc&sig=1",
       "{\"pay_url\":\"token=abc&sig=1\",\"result\":0}\n"},
      {true, 2080001, "ignored", "{\"pay_url\":\"\",\"result\":2080001}\n"},
      // The longest address the payment component hands on fits whole.
      {true, 0, std::string(255, 'a'),
       "{\"pay_url\":\"" + std::string(255, 'a') + "\",\"result\":0}\n"},
      {false, 0, "T-1",
       "{\"order_info\":{\"err_msg\":\"paid\",\"status\":200,\"token_id\":"
       "\"T-1\"},\"result\":0}\n"},
      {false, 5, "T-1", "{\"order_info\":\"\",\"result\":5}\n"},
  };
  for (const Case& c : cases) {
    // The order query passes its id as the real 2100.0, which has to reach the component as the
    // integer 2100.
    uint32_t tag = c.pay ? mgr_->PayProductRequest(
                               "{\"game_id\":2100,\"product_id\":3,"
                               "\"product_num\":2,\"refer_price\":600}")
                         : mgr_->QueryOrderStatus("{\"game_id\":2100.0}");
    ASSERT_NE(tag, 0u);
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(asked_, (c.pay ? std::vector<uint64_t>{2100, 3, 2, 600}
                             : std::vector<uint64_t>{2100}));
    // The payment component's call result, as it fires it.
    FirePayment(c.pay, c.result, c.text);
    // This pass takes the component's answer to the manager; Receive below then collects the JSON
    // record that the manager fires in return.
    CallbackMgr::Instance().PeekEvents();
    std::string json;
    if (c.pay) {
      KeepingHandler<VelkPayProductResult> handler;
      ASSERT_TRUE(handler.Receive(kCallResultPayProductResult, tag));
      EXPECT_EQ(handler.records[tag].tag, tag);
      json = handler.records[tag].json;
    } else {
      KeepingHandler<VelkQueryOrderStatusResult> handler;
      ASSERT_TRUE(handler.Receive(kCallResultQueryOrderStatusResult, tag));
      EXPECT_EQ(handler.records[tag].tag, tag);
      json = handler.records[tag].json;
    }
    EXPECT_EQ(json, c.expected);
    // Each answer is fired once: a second one for the tag is dropped.
    MarkLog();
    if (c.pay) {
      VelkPayProductResponse again;
      again.event_tag = component_tag_;
      // Calls the manager directly rather than through an event, so the repeated answer arrives
      // even though the first was already delivered.
      mgr_->OnVelkCallResult(kCallResultPayGoods, &again, component_tag_);
    } else {
      VelkQueryOrderStatusResponse again;
      again.event_tag = component_tag_;
      mgr_->OnVelkCallResult(kCallResultQueryOrderStatus, &again,
                             component_tag_);
    }
    // The log line names the component's tag, the key under which the manager looks up a waiting
    // request.
    EXPECT_NE(LogSinceMark().find("no such event_tag[" +
                                  std::to_string(component_tag_) + "]"),
              std::string::npos);
  }
}

// Both parameter texts are valid, so the zeros come from the component's own 0 and not from an
// earlier refusal. Each operation logs its own line, and one mark covers both.
TEST_F(QueryProtocolJsonTest, APaymentThatStartsNothingHandsOutNoTag) {
  component_tag_ = 0;
  give_tags_ = false;
  MarkLog();
  EXPECT_EQ(mgr_->PayProductRequest("{\"game_id\":2100,\"product_id\":3,"
                                    "\"product_num\":2,\"refer_price\":600}"),
            0u);
  EXPECT_EQ(mgr_->QueryOrderStatus("{\"game_id\":2100}"), 0u);
  std::string log = LogSinceMark();
  EXPECT_NE(log.find("PayProductRequest, event_tag is invalid"),
            std::string::npos);
  EXPECT_NE(log.find("QueryOrderStatus, event_tag is invalid"),
            std::string::npos);
}

TEST_F(QueryProtocolJsonTest, GameIdsReadAsUnsigned64BitNumbers) {
  struct Case {
    const char* parameters;
    uint64_t game_id;  // as the backend was asked
  } cases[] = {
      {"{\"game_id\":2001.0,\"product_id\":1}", 2001},
      {"{\"game_id\":2001.9,\"product_id\":1}", 2001},
      {"{\"game_id\":4294967301,\"product_id\":1}", 4294967301u},
      {"{\"game_id\":18446744073709551615,\"product_id\":1}",
       18446744073709551615u},
  };
  for (const Case& c : cases) {
    // Cleared for each row so that exactly one request is left to read the id from.
    backend_->ClearRequests();
    std::string answer = PriceAnswer(c.parameters);
    // This test seeds no price for product 1, so the answer is a failure. That does not matter
    // here, because the id is read from the request that was sent.
    EXPECT_NE(answer.find("\"result\":2200001"), std::string::npos) << answer;
    auto sent = testing::SentRequests<GetProductPriceRequest>(
        *backend_, "PriceServer.GetProductPrice");
    ASSERT_EQ(sent.size(), 1u) << c.parameters;
    // 2001.9 loses its fraction. 4294967301 is 2^32 + 5 and would arrive as 5 if cut to 32 bits,
    // and 18446744073709551615 is the largest unsigned 64-bit value, beyond a signed one.
    EXPECT_EQ(sent[0].product().game_id(), c.game_id) << c.parameters;
  }
}

TEST_F(QueryProtocolJsonTest, AnAnswerForATagNotHandedOutIsDropped) {
  backend_->SeedPrice(FullPrice(53));
  VelkQuerySingleProductPriceResponse stray;
  stray.result = kSuccess;
  stray.game_id = VelkGameID(kRigGameId);
  stray.product_id = 53;
  // A tag that the manager did not give out in this test, so no caller is waiting for this answer.
  stray.tag = 4000000000u;
  MarkLog();
  mgr_->OnVelkCallResult(kCallResultQuerySingleProductPrice, &stray, stray.tag);
  // The answer is logged even though nobody waits for it.
  EXPECT_NE(LogSinceMark().find("OnQueryGamePrice, result = [0], game_id = "
                                "[2100], product_id = [53]"),
            std::string::npos);
  // A null event must be passed over without being read, or the query below would not be reached.
  mgr_->OnVelkCallResult(kCallResultQuerySingleProductPrice, nullptr, 1);
  // Queries handed out before and after are answered as usual.
  EXPECT_NE(
      PriceAnswer("{\"game_id\":2100,\"product_id\":53}").find("\"result\":0"),
      std::string::npos);
}

TEST(QueryProtocolJsonText, AnswersThatDoNotFitBecomeAFailureNeverACut) {
  struct Case {
    size_t text_length;  // of the one member's value
    bool fits;
  } cases[] = {{495, true}, {496, true}, {497, false}, {4000, false}};
  // {"pay_url":"<text>"} and a newline: 15 bytes around the text.
  for (const Case& c : cases) {
    Json::Value answer(Json::objectValue);
    answer["pay_url"] = std::string(c.text_length, 'u');
    char field[512];
    // With 512 bytes, 496 + 15 = 511 characters plus the NUL fill the field exactly. At 497 the
    // NUL would be byte 513, so the failure text is written instead.
    EXPECT_EQ(WriteJsonAnswer(answer, field, sizeof(field)), c.fits)
        << c.text_length;
    // Reading the field as a C string relies on the NUL being there in both outcomes.
    std::string written(field);
    if (c.fits) {
      EXPECT_EQ(written.size(), c.text_length + 15);
    } else {
      EXPECT_EQ(written, "{\"result\":1}\n");
    }
  }
}

TEST(QueryProtocolJsonText, NumbersAndTruthReadAsTheLibraryDoes) {
  struct Case {
    const char* json;
    uint64_t game_id;
    uint32_t u32;
    bool truth;
  } cases[] = {
      {"5", 5, 5, true},
      {"2001.0", 2001, 2001, true},
      {"12.9", 12, 12, true},
      {"4294967301", 4294967301u, 5, true},
      {"-1", 0, 4294967295u, true},
      {"true", 1, 1, true},
      {"false", 0, 0, false},
      {"null", 0, 0, false},
      {"\"7\"", 0, 0, true},
      {"\"\"", 0, 0, false},
      {"[]", 0, 0, false},
      {"[0]", 0, 0, true},
      {"{}", 0, 0, false},
      {"0.0", 0, 0, false},
  };
  for (const Case& c : cases) {
    Json::Value value;
    // The general parser is used because most rows are not objects, which ParseJsonParameters
    // would refuse.
    ASSERT_TRUE(ParseJsonText(c.json, &value)) << c.json;
    // The three readings part ways on some rows: -1 is game 0 but 4294967295 as 32 bits,
    // 4294967301 keeps its value as a game id but is 5 as 32 bits, and the text "7" is true while
    // both numbers are 0. [0] is true because it has an element, whatever that element holds.
    EXPECT_EQ(JsonGameId(value), c.game_id) << c.json;
    EXPECT_EQ(JsonUInt32(value), c.u32) << c.json;
    EXPECT_EQ(JsonTruth(value), c.truth) << c.json;
  }
}

}  // namespace
}  // namespace velk
