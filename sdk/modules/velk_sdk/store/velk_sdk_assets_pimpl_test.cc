/*
 * Drives the asset operations against a sandbox backend and checks what the caller gets back, what
 * was sent and what the cache holds afterwards. A test seeds the backend, opens an object and
 * calls an entry; the entry only queues its work, so there is no event to look at until RunPosted
 * has run the queue. Tests that just need a filled cache call the synchronous RequestAllAssets
 * instead. The helper tests at the end work on plain values and need no backend.
 */
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/assets_test_support.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {
namespace {

using assets_test::Asset;
using assets_test::AssetsBackendTest;
using assets_test::ExpectHolding;
using assets_test::Items;
using assets_test::kGame;
using assets_test::kPlayer;

// Pages of `size` assets, with the switch `on` set.
sandbox::AssetsSwitches Paged(uint32_t size,
                              bool sandbox::AssetsSwitches::*on = nullptr) {
  sandbox::AssetsSwitches switches;
  switches.page_size = size;
  // The member pointer names one boolean of the switches, so a case can combine a page size with a
  // single kind of bad reply; null leaves the booleans at their defaults.
  if (on != nullptr) switches.*on = true;
  return switches;
}

class AssetsQueryTest : public AssetsBackendTest {};

// Five assets in pages of two come as replies of 2, 2 and 1 records, which the caller must see as
// one list.
TEST_F(AssetsQueryTest, ThreePagesGiveOneEventInReplyOrder) {
  std::vector<sandbox::SeededAsset> seed;
  for (uint64_t id = 1; id <= 5; ++id) seed.push_back(Asset(id, 40, 7));
  // Index 2 is asset 3, the first record of the second page. Its distinct values show that these
  // fields survive the way from the reply to VelkAssetInfo.
  seed[2].progress = "level 3";
  seed[2].position = 4;
  seed[2].origin = 9;
  seed[2].expire_time = 1700000000;
  backend_->SeedAssets(kGame, kPlayer, seed);
  backend_->SetAssetsSwitches(Paged(2));
  auto assets = Open();
  ASSERT_EQ(assets->AsyncRequestAllAssets("q"), kSuccess);
  // One entry makes one task, however many pages that task reads.
  ASSERT_EQ(outside_.RunPosted(), 1u);

  ASSERT_EQ(outside_.EventCount(), 1u);
  auto* event = outside_.Last<velk_event::RequestAllAssetsFinished>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_STREQ(event->user_data.c_str(), "q");
  EXPECT_EQ(event->velk_id.get_id(), kPlayer);
  EXPECT_EQ(event->game_id.get_id(), kGame);
  ASSERT_EQ(event->assetinfo_list.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(event->assetinfo_list.Item(i).asset_id, i + 1);
  }
  const VelkAssetInfo& third = event->assetinfo_list.Item(2);
  EXPECT_STREQ(third.progress.c_str(), "level 3");
  EXPECT_EQ(third.position, 4);
  EXPECT_EQ(third.origin, 9);
  EXPECT_EQ(third.expire_time, 1700000000);
  EXPECT_EQ(third.quantity, 7);
  EXPECT_EQ(third.product_id, 40u);
  EXPECT_EQ(third.flag, 1);
  EXPECT_STREQ(third.product_name.c_str(), "");

  auto sent = Sent<QueryAllAssetsRequest>("QueryAllAssets");
  ASSERT_EQ(sent.size(), 3u);
  // The first request leaves the cursor out altogether; the next two carry the number of rows
  // already read, 2 and then 4, as text.
  EXPECT_FALSE(sent[0].has_from_row_index());
  EXPECT_EQ(sent[1].from_row_index(), "2");
  EXPECT_EQ(sent[2].from_row_index(), "4");
  for (const auto& r : sent) {
    EXPECT_EQ(r.game_id(), kGame);
    EXPECT_EQ(r.velk_id(), kPlayer);
    EXPECT_EQ(r.stamp().credential().userid(), kPlayer);
    EXPECT_FALSE(r.stamp().session_id().guid().empty());
    EXPECT_EQ(r.container_id_size(), 0);
  }
  // A page request gets a session id of its own rather than reusing the one of the page before.
  EXPECT_NE(sent[0].stamp().session_id().guid(),
            sent[1].stamp().session_id().guid());
  // The task also filled the cache, so a lookup by id now finds the record with its progress.
  VelkAssetInfo found;
  EXPECT_EQ(assets->QueryAssetInfo(3, &found), kSuccess);
  EXPECT_STREQ(found.progress.c_str(), "level 3");
}

// One way for a listing to break off. `arrange` runs after the page size is set and may replace
// the switches; `max_pages` goes into the object under test, and `result` is what the event must
// report.
struct FailedListing {
  const char* name;
  std::function<void(sandbox::SandboxBackend&)> arrange;
  uint32_t max_pages;
  VelkResult result;
};

// A listing that cannot finish leaves the cache empty and says so; before,
// a failing reply emptied the inventory and reported success.
TEST_F(AssetsQueryTest, ListingThatCannotFinishFailsAndLeavesNoRecords) {
  const FailedListing cases[] = {
      {"second page result outside the asset codes",
       [](sandbox::SandboxBackend& b) {
         // The first page succeeds and the second answers a code just past 2230008, the last one
         // with a client result of its own, so it becomes the general failure.
         b.ScriptAssetsResults("QueryAllAssets", {0, 2230009});
       },
       100, kFailure},
      {"second page data base failure",
       [](sandbox::SandboxBackend& b) {
         // 2230002 lies inside the mapped range and keeps its meaning: the second code maps to the
         // second client result, 7014.
         b.ScriptAssetsResults("QueryAllAssets", {0, 2230002});
       },
       100, kErrorAssetDBFail},
      {"no reply",
       [](sandbox::SandboxBackend& b) {
         b.FailNext(sandbox::BackendFailure::kStatus502, 3);
       },
       100, kFailure},
      {"reply without result",
       [](sandbox::SandboxBackend& b) {
         // The whole set of switches is replaced, so the page size has to be given again.
         b.SetAssetsSwitches(Paged(2, &sandbox::AssetsSwitches::omit_result));
       },
       100, kFailure},
      {"repeated cursor",
       [](sandbox::SandboxBackend& b) {
         // Following a cursor that does not advance would fetch the same rows again, so the
         // listing has to end as a failure.
         b.SetAssetsSwitches(Paged(2, &sandbox::AssetsSwitches::repeat_cursor));
       },
       100, kFailure},
      {"empty cursor",
       [](sandbox::SandboxBackend& b) {
         // An empty cursor while a row is still to come must not pass for the end, or two of three
         // assets would look like the full inventory.
         b.SetAssetsSwitches(Paged(2, &sandbox::AssetsSwitches::empty_cursor));
       },
       100, kFailure},
      {"more pages than allowed", [](sandbox::SandboxBackend&) {}, 1, kFailure},
  };
  for (const FailedListing& c : cases) {
    SCOPED_TRACE(c.name);
    // Three assets in pages of two need a second page, so a case that fails there has first-page
    // records to discard.
    backend_->SeedAssets(kGame, kPlayer,
                         {Asset(1, 1, 1), Asset(2, 1, 1), Asset(3, 1, 1)});
    backend_->SetAssetsSwitches(Paged(2));
    c.arrange(*backend_);
    AssetsOutside outside = outside_.Make();
    // The limit is set before construction because the object keeps its AssetsOutside const. With
    // a limit of 1 the needed second page is one too many.
    outside.max_pages = c.max_pages;
    auto assets =
        std::make_shared<VelkSDKAssets::Pimpl>(kPlayer, kGame, outside);
    ASSERT_EQ(assets->AsyncRequestAllAssets(""), kSuccess);
    outside_.RunPosted();
    auto* event = outside_.Last<velk_event::RequestAllAssetsFinished>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.result);
    EXPECT_EQ(event->assetinfo_list.size(), 0u);
    EXPECT_TRUE(assets->CacheSnapshot().empty());
    // The backend is shared by the cases, so scripted results and switches are cleared before the
    // next one.
    backend_->ScriptAssetsResults("QueryAllAssets", {});
    backend_->SetAssetsSwitches({});
  }
}

// A refused entry answers through its return value alone: it posts no task, and so brings no event
// and no QoS record.
TEST_F(AssetsQueryTest, EntryAnswersWithoutATask) {
  backend_->SeedAssets(kGame, kPlayer, {Asset(1, 1, 1)});
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  // State 2 is offline and state 1 online; the cached record has to outlive the refusal.
  outside_.state = 2;
  EXPECT_EQ(assets->AsyncRequestAllAssets(""), kAssetsOfflineAnswer);
  EXPECT_EQ(assets->CacheSnapshot().size(), 1u);  // offline keeps it
  outside_.state = 1;
  // A velk id of 0 marks a game server, which has no player whose assets could be listed.
  auto server = Open(0, kGame);
  EXPECT_EQ(server->AsyncRequestAllAssets(""), kErrorAssetsVelkIdInvalid);
  auto no_game = Open(kPlayer, 0);
  EXPECT_EQ(no_game->AsyncRequestAllAssets(""), kErrorAssetsGameIdInvalid);
  EXPECT_EQ(server->AsynStartConsumeAsset(1, ""), kErrorAssetsVelkIdInvalid);
  EXPECT_EQ(outside_.RunPosted(), 0u);
  EXPECT_EQ(outside_.EventCount(), 0u);
  EXPECT_TRUE(outside_.qos.empty());
}

TEST_F(AssetsQueryTest, EveryOperationIsRefusedOfflineAndForAGameServer) {
  auto player = Open();
  auto server = Open(0, kGame);
  const VelkArray<VelkAssetItem> items = Items({{1, 1}});
  const VelkString none;
  using Call = std::function<VelkResult(VelkSDKAssets::Pimpl&)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"property", [](auto& a) { return a.AsyncUpdateAssetsProperty({}, ""); }},
      {"direct",
       [&](auto& a) { return a.AsyncDirectConsumeAssets(items, ""); }},
      {"start", [](auto& a) { return a.AsynStartConsumeAsset(1, ""); }},
      {"progress",
       [](auto& a) { return a.AsynUpdateConsumeProgress(1, "p", ""); }},
      {"complete",
       [](auto& a) { return a.AsynCompleteConsumeAsset(1, 1, ""); }},
      {"exchange",
       [&](auto& a) {
         return a.AsyncExchangeAssets(items, {5, 1}, "");
       }},
      {"exchange-to",
       [&](auto& a) {
         return a.AsyncExchangeAssetsTo(items, {5, 1}, 2, "");
       }},
      {"split", [](auto& a) { return a.AsynSplitAsset(1, 1, ""); }},
      {"split-to", [](auto& a) { return a.AsynSplitAssetTo(1, 1, 2, ""); }},
      {"merge", [&](auto& a) { return a.AsynMergeAsset(items, ""); }},
      {"merge-to", [&](auto& a) { return a.AsyncMergeAssetTo(items, 2, ""); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    outside_.state = 2;
    EXPECT_EQ(call(*player), kAssetsOfflineAnswer);
    // The server object would fail the id check as well; getting the offline answer shows that the
    // offline check comes first.
    EXPECT_EQ(call(*server), kAssetsOfflineAnswer);
    outside_.state = 1;
    EXPECT_EQ(call(*server), kErrorAssetsVelkIdInvalid);
  }
  EXPECT_EQ(outside_.RunPosted(), 0u);
}

// Asset 8 is seeded twice, as product 1 and product 3, to show which record a lookup picks.
TEST_F(AssetsQueryTest, QueryAssetInfoAnswersTheFirstRecordOfAnId) {
  backend_->SeedAssets(kGame, kPlayer,
                       {Asset(8, 1, 1), Asset(9, 2, 2), Asset(8, 3, 3)});
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  VelkAssetInfo found;
  // A marker value: a failed lookup must leave the output as it was.
  found.quantity = 77;
  EXPECT_EQ(assets->QueryAssetInfo(8, nullptr), kFailure);
  EXPECT_EQ(assets->QueryAssetInfo(10, &found), kFailure);
  EXPECT_EQ(found.quantity, 77);
  ASSERT_EQ(assets->QueryAssetInfo(8, &found), kSuccess);
  EXPECT_EQ(found.product_id, 1u);
  assets->RemoveAssetInfoById(8);  // every record of the id
  EXPECT_EQ(assets->QueryAssetInfo(8, &found), kFailure);
  // Asset 9 moved from position 1 to 0 when the records before it went, so the index must have
  // been rebuilt for it to stay reachable.
  ExpectHolding(*assets, {{9, 2}}, "after removal");
}

TEST_F(AssetsQueryTest, TaskOfAReleasedObjectStillEnds) {
  backend_->SeedAssets(kGame, kPlayer, {Asset(1, 1, 1)});
  auto* object = new VelkSDKAssets(Open());
  ASSERT_EQ(object->AsyncRequestAllAssets("late"), kSuccess);
  // Released while its task is still queued. The task must keep the Pimpl alive by itself, since
  // the public object no longer does.
  object->Release();
  ASSERT_EQ(outside_.RunPosted(), 1u);
  auto* event = outside_.Last<velk_event::RequestAllAssetsFinished>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->assetinfo_list.size(), 1u);
  EXPECT_STREQ(event->user_data.c_str(), "late");
}

TEST(AssetsHelpersTest, MergeAssetItemsSumsEachIdAtItsFirstPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> in;
    std::vector<std::pair<uint64_t, uint32_t>> out;
    bool overflow;
  };
  // Two times 0x80000000 is 2^32, which would wrap to 0 in 32 bits and is held at the maximum
  // instead. The last case reaches the same maximum exactly, so only the flag tells the two apart.
  const Case cases[] = {
      {"repeats", {{5, 2}, {7, 1}, {5, 3}}, {{5, 5}, {7, 1}}, false},
      {"empty", {}, {}, false},
      {"sum past 32 bits",
       {{5, 0x80000000u}, {5, 0x80000000u}},
       {{5, 0xFFFFFFFFu}},
       true},
      {"largest that fits",
       {{5, 0xFFFFFFFEu}, {5, 1}},
       {{5, 0xFFFFFFFFu}},
       false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the function has to write the flag in both
    // outcomes.
    bool overflow = !c.overflow;
    VelkArray<VelkAssetItem> merged = MergeAssetItems(Items(c.in), &overflow);
    EXPECT_EQ(overflow, c.overflow) << c.name;
    ASSERT_EQ(merged.size(), c.out.size()) << c.name;
    for (uint32_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(merged.Item(i).asset_id, c.out[i].first) << c.name;
      EXPECT_EQ(static_cast<uint32_t>(merged.Item(i).quantity), c.out[i].second)
          << c.name;
    }
  }
}

TEST(AssetsHelpersTest, ResultNamesAndServerResults) {
  // Names exist for client results only: a raw server code such as 2230003 gets the fallback text,
  // and so do 7025 and 8, though the header defines constants for them.
  const std::pair<int, const char*> names[] = {
      {0, "kSuccess"},
      {7012, "kErrorAssetsCanNotFindAssetId"},
      {7024, "kErrorAssetConsumeQuantityTooBig"},
      {7025, "Error Code not found"},
      {8, "Error Code not found"},
      {2230003, "Error Code not found"},
  };
  for (auto [value, name] : names) {
    EXPECT_STREQ(GetAssetsResultName(static_cast<VelkResult>(value)), name);
  }
  // Inside the range the offset is kept: 2230008 is 7 past the first code, giving 7013 + 7 = 7020.
  // The neighbours 2230000 and 2230009 pin both borders.
  const std::pair<uint32_t, int> mapped[] = {
      {0, 0},       {2230001, 7013}, {2230003, 7015}, {2230008, 7020},
      {2230000, 1}, {2230009, 1},    {5, 1},
  };
  for (auto [server, client] : mapped) {
    EXPECT_EQ(ConvertAssetsServerResult(server), client) << server;
  }
}

}  // namespace
}  // namespace velk
