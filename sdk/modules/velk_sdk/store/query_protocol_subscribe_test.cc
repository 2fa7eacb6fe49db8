// The wish-play subscription state against the sandbox backend's
// subscription list, and the list's parsing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/query_price_test_support.h"

namespace velk {
namespace {

using sandbox::SubscribeListAnswer;

// Written out again rather than shared with the code under test, so a changed path there makes
// these tests fail.
constexpr char kPath[] = "/accumulate_count/fcg-bin/query_subitem_list.fcg";

// Each test starts with a backend that serves proper lists, a player without subscriptions and a
// fixed clock. Tests then change just the part they are about.
class QuerySubscribeTest : public testing::PriceRig {
 protected:
  void SetUp() override {
    PriceRig::SetUp();
    backend_->SetSubscribeListAnswer(SubscribeListAnswer::kList);
    backend_->SeedSubscriptions(testing::kRigXkqId, "");
    // The clock is held still so that the expected URLs can spell out their timestamps in full.
    now_ = 1700000000;
  }

  // The subscription queries that reached the backend, as they arrived.
  std::vector<std::string> Queries() const {
    std::vector<std::string> paths;
    for (const auto& r : backend_->Requests()) {
      // `rfind` from position 0 can match only at the start, so this keeps paths that begin with
      // kPath and skips other requests to the same backend.
      if (r.path.rfind(kPath, 0) == 0) paths.push_back(r.path);
    }
    return paths;
  }

  // The backend's port is not fixed, so addresses are built at run time; https, because the
  // download accepts nothing else.
  std::string Local() const {
    return "https://localhost:" + std::to_string(backend_->port());
  }
};

// The player has no games, so both calls must download. That shows one stored address being used
// twice with two timestamps.
TEST_F(QuerySubscribeTest, TheDefaultAddressIsBuiltOnceAndStampedEachTime) {
  auto mgr = NewMgr(nullptr);
  // Starts as true so that the false expected below proves the call wrote it.
  bool subscribed = true;
  MarkLog();
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, &subscribed), kSuccess);
  EXPECT_FALSE(subscribed);
  // An empty list asks again next time.
  now_ = now_ + 1;
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, &subscribed), kSuccess);
  std::string log = LogSinceMark();
  const std::string base = std::string(kPath) + "?xkqid=900&item=3&version=1";
  EXPECT_EQ(Queries(), (std::vector<std::string>{
                           base + "&timestamp=1700000000",
                           base + "&timestamp=1700000001",
                       }));
  // The stored address must have no timestamp; if it did, the second query would have carried two.
  EXPECT_EQ(mgr->subscribe_info_url(), Local() + base);
  // Finding the line once and not again after it shows that the second call did not rebuild the
  // address.
  size_t first = log.find("subscribe_info_url_ is empty");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("subscribe_info_url_ is empty", first + 1),
            std::string::npos);
}

// The given address has "from=p" and no version, unlike the default, so an exact match proves that
// nothing but the timestamp was added.
TEST_F(QuerySubscribeTest, AnAddressFromThePlatformGetsTheSameSuffix) {
  auto mgr = NewMgr(nullptr);
  const std::string given = std::string(kPath) + "?xkqid=900&item=3&from=p";
  mgr->SetQuerySubscribeStateUrl(Local() + given);
  mgr->SetQuerySubscribeStateUrl("");  // keeps the address
  bool subscribed = true;
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, &subscribed), kSuccess);
  EXPECT_EQ(Queries(),
            (std::vector<std::string>{given + "&timestamp=1700000000"}));
}

// Result 404 is the HTTP status passed through, 5 a network error and 1 a body that does not
// parse. A list that is not an array still gives 0. The id 4294967296 is 2^32, whose low 32 bits
// are 0, so an id cut to 32 bits would not be found.
TEST_F(QuerySubscribeTest, DownloadOutcomesAnswerTheirCodes) {
  struct Case {
    const char* what;
    SubscribeListAnswer answer;
    const char* items;
    uint64_t asked;
    int32_t result;
    bool subscribed;
  } cases[] = {
      {"listed", SubscribeListAnswer::kList, "7, 12", 12, 0, true},
      {"not listed", SubscribeListAnswer::kList, "7, 12", 8, 0, false},
      {"ids past 32 bits", SubscribeListAnswer::kList, "4294967296",
       4294967296u, 0, true},
      {"past 32 bits is not 0", SubscribeListAnswer::kList, "4294967296", 1, 0,
       false},
      {"a real id", SubscribeListAnswer::kList, "12.9", 12, 0, true},
      {"404", SubscribeListAnswer::kStatus404, "7", 7, 404, false},
      {"cut short", SubscribeListAnswer::kDrop, "7", 7, 5, false},
      {"not JSON", SubscribeListAnswer::kNotJson, "7", 7, 1, false},
      {"not a list", SubscribeListAnswer::kNotArray, "7", 7, 0, false},
  };
  for (const Case& c : cases) {
    // A new manager for each row: games kept from "7, 12" would otherwise answer the later rows
    // without a download.
    auto mgr = NewMgr(nullptr);
    backend_->SetSubscribeListAnswer(c.answer);
    backend_->SeedSubscriptions(testing::kRigXkqId, c.items);
    // Starts as the opposite of what is expected, so a value left unwritten fails the row.
    bool subscribed = !c.subscribed;
    EXPECT_EQ(static_cast<int32_t>(
                  mgr->SyncQuerySubscribeWishPlayState(c.asked, &subscribed)),
              c.result)
        << c.what;
    EXPECT_EQ(subscribed, c.subscribed) << c.what;
  }
}

// Both addresses must fail before a request is recorded: one has no listener, the other has the
// right port but the wrong scheme.
TEST_F(QuerySubscribeTest, NoAnswerAtAllIsANetworkError) {
  struct Case {
    const char* what;
    std::string url;
  } cases[] = {
      // Nothing listens on port 1 of loopback.
      {"refused", "https://localhost:1" + std::string(kPath) + "?xkqid=900"},
      // The list only comes from the verified https service.
      {"plain http", "http://localhost:" + std::to_string(backend_->port()) +
                         kPath + "?xkqid=900"},
  };
  for (const Case& c : cases) {
    // Clears what the row before left, so the empty check at the end speaks for this row alone.
    backend_->ClearRequests();
    auto mgr = NewMgr(nullptr);
    mgr->SetQuerySubscribeStateUrl(c.url);
    bool subscribed = true;
    EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, &subscribed),
              kErrorNetworkError)
        << c.what;
    EXPECT_FALSE(subscribed) << c.what;
    // The code alone would not show that plain http was stopped early; the empty list shows that
    // the backend saw no such query.
    EXPECT_TRUE(Queries().empty()) << c.what;
  }
}

TEST_F(QuerySubscribeTest, AListWithAGameIsNotDownloadedAgain) {
  backend_->SeedSubscriptions(testing::kRigXkqId, "7");
  auto mgr = NewMgr(nullptr);
  bool subscribed = false;
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, &subscribed), kSuccess);
  EXPECT_TRUE(subscribed);
  // The backend now lists 8, but the manager already holds 7. Asking for 8 must give false from
  // the kept set, and the query count must stay at 1.
  backend_->SeedSubscriptions(testing::kRigXkqId, "8");
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(8, &subscribed), kSuccess);
  EXPECT_FALSE(subscribed);
  EXPECT_EQ(Queries().size(), 1u);
  // Game 0 and a null result pointer are refused before the set is looked at.
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(0, &subscribed),
            kErrorInvalidParam);
  EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(7, nullptr),
            kErrorInvalidParam);
}

// Calls the parser directly, without a download, then reads the outcome through the public query.
// Bodies that hold no list and bodies that hold an empty one must come out differently.
TEST_F(QuerySubscribeTest, ListBodiesParseAsOneTable) {
  struct Case {
    const char* body;
    bool parses;
    std::vector<uint64_t> listed;  // asked afterwards: each must be in
    const char* line;              // logged when it does not parse
  } cases[] = {
      {"{\"sub_item_list\": [7, 12]}", true, {7, 12}, nullptr},
      {"{\"sub_item_list\": 5}", true, {}, nullptr},
      {"{\"sub_item_list\": []}", true, {}, nullptr},
      {"{\"sub_item_list\": [4294967296, 12.9]}",
       true,
       {4294967296u, 12},
       nullptr},
      {"{\"other\": []}", false, {}, "no sub_item_list value"},
      {"{\"sub_item_list\": null}", false, {}, "no sub_item_list value"},
      {"{\"sub_item_list\": {}}", false, {}, "no sub_item_list value"},
      {"null", false, {}, "no sub_item_list value"},
      {"[1, 2]", false, {}, "json is invalid"},
      {"{\"sub_item_list\": [1,", false, {}, "json parse failed"},
      {"", false, {}, "input param is invalid"},
  };
  for (const Case& c : cases) {
    auto mgr = NewMgr(nullptr);
    // Marked for each row, so a line logged by an earlier body cannot satisfy this one.
    MarkLog();
    EXPECT_EQ(mgr->ParseQuerySubscribeWishPlayStateResult(c.body), c.parses)
        << c.body;
    if (c.line != nullptr) {
      // The method name is part of the search, because the same words could come from another
      // method's log line.
      EXPECT_NE(
          LogSinceMark().find(
              std::string("ParseQuerySubscribeWishPlayStateResult, ") + c.line),
          std::string::npos)
          << c.body;
    }
    // Every listed game answers from the set, without a download.
    backend_->ClearRequests();
    // Only rows that list games are asked about: with an empty set the query would go to the
    // backend instead.
    for (uint64_t game : c.listed) {
      bool subscribed = false;
      EXPECT_EQ(mgr->SyncQuerySubscribeWishPlayState(game, &subscribed),
                kSuccess);
      EXPECT_TRUE(subscribed) << c.body << " " << game;
    }
    if (!c.listed.empty()) {
      EXPECT_TRUE(Queries().empty()) << c.body;
    }
  }
}

}  // namespace
}  // namespace velk
