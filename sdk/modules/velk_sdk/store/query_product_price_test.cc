// The product-price cache against the sandbox backend's "PriceServer".
#include "sdk/modules/velk_sdk/store/query_product_price.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_price_test_support.h"

namespace velk {
namespace {

using PriceResult = VelkQuerySingleProductPriceResponse;
using testing::KeepingHandler;
using testing::kRigGameId;

// Every test goes through Query, which waits for the call result before anything is asserted on
// the cache: the price is fetched behind a tag, and the record can be relied on only once that
// result has come.
class QueryProductPriceTest : public testing::PriceRig {
 protected:
  // Runs one query and hands back its call result.
  PriceResult Query(QueryProductPrice::Pimpl& price, uint64_t product_id,
                    bool cache) {
    // The id is passed in as 64 bits and narrowed to the request's 32; the ids used here, 41 to
    // 47, fit.
    uint32_t tag = price.QuerySingleProductPrice(
        {kRigGameId, static_cast<uint32_t>(product_id), cache});
    // EXPECT rather than ASSERT, because a failing ASSERT does a plain return, which does not
    // compile in a function that returns a value.
    EXPECT_NE(tag, 0u);
    KeepingHandler<PriceResult> handler;
    EXPECT_TRUE(handler.Receive(kCallResultQuerySingleProductPrice, tag));
    return handler.records[tag];
  }
};

TEST_F(QueryProductPriceTest, AnswerArrivesAsACallResultAndFillsTheRecord) {
  sandbox::PriceSwitches switches;
  // The backend's clock is set apart from the rig's now_, so that server_time and cache_time can
  // be told from each other below.
  switches.cur_time = 1700000000;
  backend_->SetPriceSwitches(switches);
  backend_->SeedPrice(FullPrice(41));
  auto price = NewPrice();
  PriceResult got = Query(*price, 41, false);
  EXPECT_EQ(got.result, kSuccess);
  EXPECT_EQ(got.game_id.id, kRigGameId);
  EXPECT_EQ(got.product_id, 41u);
  std::vector<GetProductPriceRequest> sent =
      testing::SentRequests<GetProductPriceRequest>(
          *backend_, "PriceServer.GetProductPrice");
  // ASSERT, since sent[0] is read next and would be out of range on an empty list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].xkqid(), testing::kRigXkqId);
  EXPECT_EQ(sent[0].product().game_id(), kRigGameId);
  EXPECT_EQ(sent[0].product().product_id(), 41u);

  // On the heap because the record is one block of more than 10 KB: 256 discount slots of 40 bytes
  // each, plus the texts.
  auto r = std::make_unique<ProductPriceRecord>();
  ASSERT_EQ(price->GetSingleProductInfo(kRigGameId, 41, r.get()), kSuccess);
  EXPECT_EQ(r->state, 3u);
  EXPECT_EQ(r->game_id, kRigGameId);
  EXPECT_EQ(r->product_id, 41u);
  EXPECT_STREQ(r->product_name, "Lantern");
  EXPECT_STREQ(r->product_desc, "Lights the way");
  EXPECT_STREQ(r->product_url, "https://store.example.test/p/41");
  EXPECT_STREQ(r->product_category, "tools");
  EXPECT_STREQ(r->currency, "EUR");
  // 12.5 and 9.75 are exact in binary, so floats can be compared with EXPECT_EQ here.
  EXPECT_EQ(r->original_price, 12.5f);
  EXPECT_EQ(r->original_price_for_coinvale, 1250u);
  EXPECT_EQ(r->discount_price.discount_type, 3);
  EXPECT_EQ(r->discount_price.cur_price, 9.75f);
  EXPECT_EQ(r->discount_price.cur_price_for_coinvale, 975u);
  EXPECT_EQ(r->discount_price.begin_time, 1600000000u);
  EXPECT_EQ(r->discount_price.end_time, 1900000000u);
  EXPECT_EQ(r->limit_type, 1);
  EXPECT_EQ(r->downloadable_time, 1650000000u);
  EXPECT_EQ(r->server_time, 1700000000u);
  EXPECT_EQ(r->discount_count, 3u);
  // The seeded list lowers the price by a hundredth per slot, so slot 2 shows that the order was
  // kept as well as the count.
  EXPECT_EQ(r->discount_price_list[2].cur_price, 9.75f - 0.02f);
  EXPECT_EQ(r->discount_price_list[3].cur_price, 0.0f);  // unused slot
  EXPECT_EQ(r->cache_time, now_.load());
}

// Each row stores a price at second 1000000, moves the clock by the row's age and queries again;
// the number of backend calls shows whether the cache answered. The limit itself is already stale:
// 299999 seconds answers from the cache, 300000 does not. A clock set back to 999999 counts as
// stale too.
TEST_F(QueryProductPriceTest, FreshnessRunsOnTheInjectedClockAndItsLimit) {
  backend_->SeedPrice(FullPrice(42));
  struct Case {
    const char* what;
    uint32_t limit;
    int64_t age;  // seconds after the store, negative: the clock set back
    bool cache;
    bool asks_backend;
  } cases[] = {
      {"fresh", kDefaultPriceFreshSeconds, 299999, true, false},
      {"at the limit", kDefaultPriceFreshSeconds, 300000, true, true},
      {"clock set back", kDefaultPriceFreshSeconds, -1, true, true},
      {"cache not asked for", kDefaultPriceFreshSeconds, 0, false, true},
      {"a shorter limit, fresh", 10, 9, true, false},
      {"a shorter limit, stale", 10, 10, true, true},
  };
  for (const Case& c : cases) {
    // A new cache per row, so that the row's limit applies and no earlier record can answer.
    auto price = NewPrice(c.limit);
    now_ = 1000000;
    ASSERT_EQ(Query(*price, 42, false).result, kSuccess) << c.what;
    now_ = static_cast<uint32_t>(1000000 + c.age);
    // Counted after the first query, which went to the backend, so the difference below belongs to
    // the second one alone.
    size_t before = PriceCalls();
    PriceResult got = Query(*price, 42, c.cache);
    EXPECT_EQ(got.result, kSuccess) << c.what;
    EXPECT_EQ(PriceCalls() - before, c.asks_backend ? 1u : 0u) << c.what;
  }
}

// Whatever goes wrong, the query still ends in a call result with a code, and nothing is stored.
// Product 44 is never seeded, which is what makes the backend refuse it.
TEST_F(QueryProductPriceTest, RepliesWithoutAUsablePriceReportAFailure) {
  backend_->SeedPrice(FullPrice(43));
  struct Case {
    const char* what;
    sandbox::PriceSwitches switches;
    uint64_t product_id;
    bool offline;
    int fail_502;
    int32_t result;
  } cases[] = {
      {"another account", {.other_xkqid = true}, 43, false, 0, 1},
      {"no product", {.omit_product = true}, 43, false, 0, 1},
      {"no cur_time", {.omit_cur_time = true}, 43, false, 0, 1},
      {"no state", {.omit_state = true}, 43, false, 0, 1},
      {"backend refusal", {}, 44, false, 0, 2200001},
      {"offline", {}, 43, true, 0, 1030001},
      {"every attempt 502", {}, 43, false, 3, 502},
  };
  for (const Case& c : cases) {
    auto price = NewPrice();
    // Set in every row, also with default switches, so that the fault of one row does not reach
    // the next.
    backend_->SetPriceSwitches(c.switches);
    service::SetServiceOfflineMode(c.offline);
    if (c.fail_502 > 0) {
      backend_->FailNext(sandbox::BackendFailure::kStatus502, c.fail_502);
    }
    PriceResult got = Query(*price, c.product_id, false);
    // Switched back before the checks, so the setting does not outlast its row.
    service::SetServiceOfflineMode(false);
    EXPECT_EQ(static_cast<int32_t>(got.result), c.result) << c.what;
    // Asks for 43 in the row that queried 44 too; that holds because each row starts with a cache
    // of its own.
    EXPECT_FALSE(price->IsProductHasPriceInfo(kRigGameId, 43)) << c.what;
    auto r = std::make_unique<ProductPriceRecord>();
    EXPECT_EQ(price->GetSingleProductInfo(kRigGameId, 43, r.get()), kFailure)
        << c.what;
  }
}

// The limits leave one byte for the NUL. The url is 300 characters of 2 bytes, 600 in all; 511
// bytes would fit, but 510 is the last whole character. Of 300 discounts, 256 are kept and 44
// dropped.
TEST_F(QueryProductPriceTest, OversizedTextsAreCutAtACharacterAndListsCapped) {
  sandbox::SeededPrice seed = FullPrice(45);
  // 2-byte characters, so 511 bytes would end inside one.
  seed.url.clear();
  while (seed.url.size() < 600) seed.url += "\xC3\xA9";
  seed.name = std::string(300, 'n');
  seed.currency = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  seed.discount_count = 300;
  backend_->SeedPrice(seed);
  auto price = NewPrice();
  // Marked before the query, so that the log lines searched below come from this query.
  MarkLog();
  ASSERT_EQ(Query(*price, 45, false).result, kSuccess);
  std::string log = LogSinceMark();
  auto r = std::make_unique<ProductPriceRecord>();
  ASSERT_EQ(price->GetSingleProductInfo(kRigGameId, 45, r.get()), kSuccess);
  EXPECT_EQ(std::strlen(r->product_url), 510u);
  EXPECT_EQ(std::string(r->product_url), seed.url.substr(0, 510));
  EXPECT_EQ(std::string(r->product_name), std::string(255, 'n'));
  EXPECT_EQ(std::string(r->currency), seed.currency.substr(0, 31));
  EXPECT_EQ(r->discount_count, 256u);
  EXPECT_EQ(r->discount_price_list[255].cur_price, seed.cur_price - 2.55f);
  EXPECT_NE(log.find("product_url of 600 bytes cut to 510"), std::string::npos)
      << log;
  EXPECT_NE(log.find("product_name of 300 bytes cut to 255"),
            std::string::npos);
  EXPECT_NE(log.find("currency of 36 bytes cut to 31"), std::string::npos);
  EXPECT_NE(log.find("300 discounts, the last 44 dropped"), std::string::npos);
}

TEST_F(QueryProductPriceTest, AnswersReplaceRecordsAndDeleteDropsTheGame) {
  backend_->SeedPrice(FullPrice(46));
  backend_->SeedPrice(FullPrice(47));
  auto price = NewPrice();
  ASSERT_EQ(Query(*price, 46, false).result, kSuccess);
  ASSERT_EQ(Query(*price, 47, false).result, kSuccess);
  sandbox::SeededPrice changed = FullPrice(46);
  changed.name = "Lantern II";
  backend_->SeedPrice(changed);
  // Five seconds on, so the new cache_time proves that the whole record was replaced and not just
  // its name.
  now_ = now_ + 5;
  ASSERT_EQ(Query(*price, 46, false).result, kSuccess);
  auto r = std::make_unique<ProductPriceRecord>();
  ASSERT_EQ(price->GetSingleProductInfo(kRigGameId, 46, r.get()), kSuccess);
  EXPECT_STREQ(r->product_name, "Lantern II");
  EXPECT_EQ(r->cache_time, now_.load());
  // A stale record is still handed out; only the freshness test refuses it.
  now_ = now_ + kDefaultPriceFreshSeconds;
  // Product 47 was stored five seconds before the clock moved for 46, so its age is now 300005
  // seconds.
  EXPECT_FALSE(price->IsProductHasPriceInfo(kRigGameId, 47));
  EXPECT_EQ(price->GetSingleProductInfo(kRigGameId, 47, r.get()), kSuccess);

  EXPECT_FALSE(price->DeleteCachedGamePriceInfo(0));
  // Deleting a game that has nothing cached succeeds; only game id 0 is refused.
  EXPECT_TRUE(price->DeleteCachedGamePriceInfo(kRigGameId + 1));
  EXPECT_TRUE(price->DeleteCachedGamePriceInfo(kRigGameId));
  EXPECT_EQ(price->GetSingleProductInfo(kRigGameId, 46, r.get()), kFailure);
  EXPECT_EQ(price->GetSingleProductInfo(kRigGameId, 47, r.get()), kFailure);
}

// Both refusals, the unknown account and game id 0, must come before a task is posted, which the
// zero in posted_ shows.
TEST_F(QueryProductPriceTest, NoQueryStartsBeforeTheAccountIsKnown) {
  account_ = 0;
  auto price = NewPrice();
  EXPECT_FALSE(price->Initialize());
  EXPECT_EQ(price->QuerySingleProductPrice({kRigGameId, 1, false}), 0u);
  account_ = testing::kRigXkqId;
  EXPECT_EQ(price->QuerySingleProductPrice({0, 1, false}), 0u);
  EXPECT_EQ(posted_.load(), 0);
  // Initialize is tried again on every use, and holds once it succeeded.
  EXPECT_TRUE(price->Initialize());
  // The account is gone again, yet Initialize still answers true: once it has succeeded, it no
  // longer depends on the account.
  account_ = 0;
  EXPECT_TRUE(price->Initialize());
  EXPECT_EQ(price->QueryProductListPrice({}), 0u);
}

}  // namespace
}  // namespace velk
