// The product list against the sandbox backend: paging, the purchasable
// filter, language texts, the cache and the failures of later pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/in_game_purchase_test_support.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

namespace velk::purchase_test {
namespace {

// Keeps the list's order and any duplicates, so comparing the result also checks how the pages
// were joined.
std::vector<uint32_t> IdsOf(const VelkArray<VelkPurchaseProductInfo>& list) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < list.size(); ++i) {
    ids.push_back(list.Item(i).product_id);
  }
  return ids;
}

TEST_F(PurchaseTest, ThreePagesArriveAsOneEventInOrder) {
  // The ids are deliberately unsorted: a list sorted by id would not match the expected 5, 3, 9,
  // 1, 7.
  backend_->SeedProducts(kGame, {Product(5, 1), Product(3, 2), Product(9, 3),
                                 Product(1, 4), Product(7, 5)});
  sandbox::InGamePurchaseSwitches switches;
  switches.page_size = 2;
  backend_->SetInGamePurchaseSwitches(switches);
  ASSERT_EQ(purchase_->AsyncRequestAllProducts("all"), kSuccess);
  RunAll();
  ASSERT_EQ(TakeEvents(), std::vector<std::string>({"9001 0 all"}));
  // events_ still holds the event after TakeEvents() has turned it into text, so its typed fields
  // can be checked here.
  auto* event =
      dynamic_cast<velk_event::VelkInGamePurchaseRequestAllProductsResponse*>(
          events_.back().get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(IdsOf(event->all_products), std::vector<uint32_t>({5, 3, 9, 1, 7}));
  EXPECT_EQ(event->velk_id.get_id(), kPlayer);
  EXPECT_EQ(event->game_id.get_id(), kGame);
  std::vector<uint32_t> starts;
  for (const auto& request :
       Sent<QueryProductListRequest>("QueryProductList")) {
    starts.push_back(request.page_begin());
    // The first page's start of 0 is set explicitly and not left to the field's default.
    EXPECT_TRUE(request.has_page_begin());
    EXPECT_EQ(request.velk_id(), kPlayer);
    EXPECT_EQ(request.velk_game_id(), kGame);
    EXPECT_EQ(request.velk_platform(), kVelkServerPlatformXKQ);
    EXPECT_FALSE(request.has_stamp());
  }
  // Five products in pages of two need three requests, starting at 0, 2 and 4; the last page holds
  // one product.
  EXPECT_EQ(starts, std::vector<uint32_t>({0, 2, 4}));
  // One QoS record covers the whole list, not one per page.
  std::vector<qos::QosRecord> qos = TakeQos();
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].qos_id, kProductListQosId);
  ASSERT_EQ(qos[0].int_values.size(), 2u);
  EXPECT_EQ(qos[0].int_values[0], 0);
}

TEST_F(PurchaseTest, PurchasableListLeavesOthersOutButCachesThem) {
  // Product 2 is not for sale. It must be missing from the event but still be found by
  // GetProductInfo.
  backend_->SeedProducts(kGame, {Product(1, 1.5f), Product(2, 9, false)});
  ASSERT_EQ(purchase_->AsyncRequestAllPurchasableProducts("p"), kSuccess);
  RunAll();
  ASSERT_EQ(TakeEvents(), std::vector<std::string>({"9002 0 p"}));
  auto* event = dynamic_cast<
      velk_event::VelkInGamePurchaseRequestAllPurchasableProductsResponse*>(
      events_.back().get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(IdsOf(event->purchasable_products), std::vector<uint32_t>({1}));

  VelkPurchaseProductInfo sold;
  ASSERT_EQ(purchase_->GetProductInfo(1, &sold), kSuccess);
  EXPECT_TRUE(sold.is_purchasable);
  EXPECT_STREQ(sold.name.c_str(), "name-1");
  EXPECT_STREQ(sold.description.c_str(), "desc-1");
  EXPECT_STREQ(sold.category.c_str(), "cat");
  EXPECT_STREQ(sold.product_thumbnail.c_str(), "thumb-1");
  EXPECT_STREQ(sold.currency_type.c_str(), "USD");
  // Sold at 1.5 against an original price of 3, which is half off.
  EXPECT_FLOAT_EQ(sold.original_price, 3.0f);
  EXPECT_FLOAT_EQ(sold.discount.discount_price, 1.5f);
  EXPECT_FLOAT_EQ(sold.discount.off, 0.5f);

  // Not for sale: cached with the texts, without prices or currency.
  VelkPurchaseProductInfo kept;
  ASSERT_EQ(purchase_->GetProductInfo(2, &kept), kSuccess);
  EXPECT_FALSE(kept.is_purchasable);
  EXPECT_STREQ(kept.name.c_str(), "name-2");
  EXPECT_EQ(kept.original_price, 0.0f);
  // A size of 0 or 1 passes as empty, which leaves room for a counted terminator.
  EXPECT_EQ(kept.currency_type.size() <= 1, true);
  EXPECT_EQ(kept.discount.type, 1);
  EXPECT_EQ(kept.discount.discount_price, 0.0f);
}

TEST_F(PurchaseTest, UnknownProductIsNotExistBeforeAndAfterAList) {
  VelkPurchaseProductInfo record;
  // A marker value, so that a failed lookup that wrote to the record would be noticed.
  record.product_id = 77;
  EXPECT_EQ(purchase_->GetProductInfo(4, &record),
            kErrorInGamePurchaseProductIsNotExist);
  LoadProducts({Product(1, 1)});
  EXPECT_EQ(purchase_->GetProductInfo(4, &record),
            kErrorInGamePurchaseProductIsNotExist);
  EXPECT_EQ(record.product_id, 77u);  // untouched
  // Product 1 is cached at this point, so the error can only come from the null output.
  EXPECT_EQ(purchase_->GetProductInfo(1, nullptr), kErrorInvalidParam);
  // Product 1 is still in the cache, yet the lookup answers 8 as the two list calls do: the state
  // is checked before the cache is used.
  outside_.state = 2;  // offline
  EXPECT_EQ(purchase_->GetProductInfo(1, &record), 8);
  EXPECT_EQ(purchase_->AsyncRequestAllProducts("x"), 8);
  EXPECT_EQ(purchase_->AsyncRequestAllPurchasableProducts("x"), 8);
  EXPECT_EQ(outside_.RunPosted(), 0u);
}

// The language code must match a member name exactly. A string gives its text and true gives
// "true", while a number, null or array gives an empty text. So do JSON that is not an object,
// broken JSON and an empty code. A comment before the object is accepted.
TEST(InGamePurchaseTextTest, NamesComeInThePlatformLanguage) {
  struct Case {
    const char* json;
    const char* language;
    const char* text;
  } kCases[] = {
      {R"({"zh_CN":"cn","en_US":"en"})", "en_US", "en"},
      {R"({"zh_CN":"cn","en_US":"en"})", "zh_CN", "cn"},
      {R"({"zh_CN":"cn"})", "zh_cn", ""},  // the case counts
      {R"({"zh_CN":"cn"})", "en_US", ""},
      {R"({"zh_CN":5})", "zh_CN", ""},
      {R"({"zh_CN":true})", "zh_CN", "true"},
      {R"({"zh_CN":null})", "zh_CN", ""},
      {R"({"zh_CN":["cn"]})", "zh_CN", ""},
      {R"(["zh_CN"])", "zh_CN", ""},
      {R"("zh_CN")", "zh_CN", ""},
      {"plain name", "zh_CN", ""},
      {R"({"zh_CN":"cn")", "zh_CN", ""},
      {"/* note */ {\"zh_CN\":\"cn\"}", "zh_CN", "cn"},
      {"", "zh_CN", ""},
      {R"({"zh_CN":"cn"})", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GetStringValueAccordingLanguageCode(c.json, c.language), c.text)
        << c.json << " / " << c.language;
  }
}

TEST_F(PurchaseTest, ListTextsFollowThePlatformLanguage) {
  {
    // The language is set before the list is loaded, and the braces release the lock before the
    // component runs.
    std::lock_guard<std::mutex> hold(pipe_lock_);
    language_ = "en_US";
  }
  // A name that is not JSON must only empty the name; the product itself has to stay in the list.
  sandbox::SeededProduct odd = Product(2, 1);
  odd.name_json = "not json";
  LoadProducts({Product(1, 1), odd});
  VelkPurchaseProductInfo one, two;
  ASSERT_EQ(purchase_->GetProductInfo(1, &one), kSuccess);
  EXPECT_STREQ(one.name.c_str(), "english");
  EXPECT_EQ(one.description.size() <= 1, true);             // no en_US member
  ASSERT_EQ(purchase_->GetProductInfo(2, &two), kSuccess);  // still listed
  EXPECT_EQ(two.name.size() <= 1, true);
}

// A failure on the second page keeps the first page's products in the
// event and the cache.
TEST_F(PurchaseTest, LaterPageFailureKeepsEarlierPages) {
  // The game can tell the failures apart: 5 for a failed call, 12 for a reply without a result,
  // and 13 for a bad result or endless paging. The QoS record keeps the cause instead, such as 502
  // or the backend's 7.
  struct Case {
    const char* name;
    std::function<void()> bend;
    int result;
    int qos_outcome;  // -1: the HTTP status, whatever it is
  } kCases[] = {
      {"call failed",
       [&] {
         backend_->FailNextOf("InGamePurchaseServer.QueryProductList",
                              sandbox::BackendFailure::kStatus502, 3, 1);
       },
       5, 502},
      {"no result",
       [&] {
         // Results are scripted page by page: the first page answers 0 and the second comes
         // without a code.
         backend_->ScriptInGamePurchaseResults(
             "QueryProductList", {0, sandbox::kPurchaseReplyWithoutCode});
       },
       12, 0},
      {"result not 0",
       [&] {
         // The first page succeeds and the second answers 7, which the game hears as 13.
         backend_->ScriptInGamePurchaseResults("QueryProductList", {0, 7});
       },
       13, 7},
      {"paging never ends",
       [&] {
         // Setting switches replaces the earlier ones, so the page size of 2 has to be given again
         // beside the stuck paging.
         sandbox::InGamePurchaseSwitches s;
         s.page_size = 2;
         s.stuck_paging = true;
         backend_->SetInGamePurchaseSwitches(s);
       },
       13, 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new component for each case, so the cache checks below see only the pages of this run.
    purchase_ = Make();
    ASSERT_TRUE(purchase_->Initialize());
    backend_->SeedProducts(
        kGame, {Product(1, 1), Product(2, 1), Product(3, 1), Product(4, 1)});
    sandbox::InGamePurchaseSwitches paged;
    paged.page_size = 2;
    backend_->SetInGamePurchaseSwitches(paged);
    // Runs after the paging switches are set, because the stuck-paging case sets its own and would
    // otherwise be overwritten.
    c.bend();
    ASSERT_EQ(purchase_->AsyncRequestAllProducts("u"), kSuccess);
    RunAll();
    ASSERT_EQ(TakeEvents(), std::vector<std::string>(
                                {"9001 " + std::to_string(c.result) + " u"}));
    auto* event =
        dynamic_cast<velk_event::VelkInGamePurchaseRequestAllProductsResponse*>(
            events_.back().get());
    // Four products in pages of two: the first page's 1 and 2 are delivered, and 3 and 4 are not.
    // The cache checks below expect the same split.
    EXPECT_EQ(IdsOf(event->all_products), std::vector<uint32_t>({1, 2}));
    VelkPurchaseProductInfo record;
    EXPECT_EQ(purchase_->GetProductInfo(2, &record), kSuccess);
    EXPECT_EQ(purchase_->GetProductInfo(3, &record),
              kErrorInGamePurchaseProductIsNotExist);
    std::vector<qos::QosRecord> qos = TakeQos();
    ASSERT_EQ(qos.size(), 1u);
    EXPECT_EQ(qos[0].int_values[0], c.qos_outcome);
    backend_->SetInGamePurchaseSwitches({});
  }
}

TEST_F(PurchaseTest, PagingStopsAtItsBound) {
  // Like the order bound, this must be set before Make() for the new component to take it up.
  max_pages_ = 3;
  purchase_ = Make();
  ASSERT_TRUE(purchase_->Initialize());
  std::vector<sandbox::SeededProduct> many;
  // Ten products at one per page would need ten requests, well past the bound of three.
  for (uint32_t id = 1; id <= 10; ++id) many.push_back(Product(id, 1));
  backend_->SeedProducts(kGame, many);
  sandbox::InGamePurchaseSwitches s;
  s.page_size = 1;
  backend_->SetInGamePurchaseSwitches(s);
  ASSERT_EQ(purchase_->AsyncRequestAllProducts("u"), kSuccess);
  RunAll();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>({"9001 13 u"}));
  // The third page is still requested, but no fourth. The list then ends with 13, the same code as
  // paging that never ends.
  EXPECT_EQ(Sent<QueryProductListRequest>("QueryProductList").size(), 3u);
}

TEST_F(PurchaseTest, EmptyListEndsAfterOnePass) {
  backend_->SeedProducts(kGame, {});
  ASSERT_EQ(purchase_->AsyncRequestAllProducts("u"), kSuccess);
  RunAll();
  // An empty list is a success with result 0, not an error, and a single request settles it.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>({"9001 0 u"}));
  EXPECT_EQ(Sent<QueryProductListRequest>("QueryProductList").size(), 1u);
}

TEST_F(PurchaseTest, StartUpNeedsBothIdsAndKeepsTheProductsAddress) {
  EXPECT_EQ(purchase_->products_url(), "https://cdn.lumora.velk/store/games/");
  // An empty address is ignored and the current one stays in use.
  purchase_->SetProductsUrl("");
  EXPECT_EQ(purchase_->products_url(), "https://cdn.lumora.velk/store/games/");
  purchase_->SetProductsUrl("https://store.example.test/p/");
  EXPECT_EQ(purchase_->products_url(), "https://store.example.test/p/");
  outside_.game = 0;
  EXPECT_FALSE(Make()->Initialize());
  // The game id is restored first, so the second refusal can only come from the missing user.
  outside_.game = kGame;
  outside_.user = 0;
  EXPECT_FALSE(Make()->Initialize());
}

}  // namespace
}  // namespace velk::purchase_test
