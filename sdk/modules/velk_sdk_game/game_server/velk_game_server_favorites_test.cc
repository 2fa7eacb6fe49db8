// The player's favourite servers against the sandbox backend: the cached
// fetch under an injected tick, the limits of adds and removes, the stored
// text, values that do not read, and writes that fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_object_rig.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::ServerObjectRig;
using velk_event::AsyncAddFavoriteGameServerResult;
using velk_event::AsyncGetFavoriteGameServersResult;
using velk_event::AsyncRemoveFavoriteGameServerResult;

// These tests run the favourites calls of a helper against the sandbox backend and compare three
// views: the code a call returns, the event the rig records, and the text stored for the player.
// The fixture seeds that text, builds a helper on the rig's injected functions and steps the tick
// by hand. Posted tasks normally run at once, so an event is there when the call returns; one test
// holds them back to queue two writes. A helper needs a fetch that reads before it takes adds or
// removes.
constexpr uint64_t kPlayer = 4400;
constexpr uint64_t kGame = 2147;
constexpr char kKey[] = "velk_favorite_gameservers";
constexpr char kGet[] = "PersonalGamedataServer.GetPlayerPersistentDatas";
constexpr char kSet[] = "PersonalGamedataServer.SetPlayerPersistentDatas";

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.StartAsPlayer(kPlayer, kGame));
    rig_.SetLong(common_info_key::kGameId, kGame);
    // A player's earlier value would leak into this test.
    GameServerBackend()->SeedPlayerPersistentData(kGame, kPlayer, kKey, "");
    helper_ = NewHelper();
  }
  void TearDown() override {
    // An empty record, so this test's player ticket does not carry over to the next test.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // The helper has to live in a shared_ptr, because the implementation derives from
  // enable_shared_from_this. A new one starts with no cached list, so its first fetch goes to the
  // backend.
  std::shared_ptr<VelkGameServerHelper::Pimpl> NewHelper() {
    auto helper = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    helper->Init();
    return helper;
  }
  void Store(const std::string& text) {
    GameServerBackend()->SeedPlayerPersistentData(kGame, kPlayer, kKey, text);
  }
  // Drops the found flag; a test that must tell an empty value from a missing key asks the backend
  // itself.
  std::string Stored() {
    bool found = false;
    return GameServerBackend()->PlayerPersistentData(kGame, kPlayer, kKey,
                                                     &found);
  }
  // The favourites a fetch answers now (from the cache when it is young).
  std::vector<uint64_t> Fetch(VelkResult* result = nullptr) {
    const size_t before = Fetched().size();
    EXPECT_EQ(helper_->AsyncGetFavoriteGameServers(VelkString("f")), kSuccess);
    std::vector<AsyncGetFavoriteGameServersResult*> events = Fetched();
    // Exactly one new event must follow the call. Otherwise the answer is an empty list and
    // `result` keeps the value the caller gave it, so callers set it to something other than what
    // they expect.
    if (events.size() != before + 1) return {};
    if (result != nullptr) *result = events.back()->result;
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < events.back()->server_id_array.size(); ++i) {
      ids.push_back(events.back()->server_id_array.Item(i).id);
    }
    return ids;
  }
  // Holds every fetch event since the fixture started, so callers compare counts or take the last
  // one.
  std::vector<AsyncGetFavoriteGameServersResult*> Fetched() {
    return rig_.base.EventsOf<AsyncGetFavoriteGameServersResult>(
        kVelkEventGameServerFavoriteGameServers);
  }
  std::vector<AsyncAddFavoriteGameServerResult*> Added() {
    return rig_.base.EventsOf<AsyncAddFavoriteGameServerResult>(
        kVelkEventGameServerAddFavoriteGameServer);
  }
  VelkResult Add(uint64_t id) {
    return helper_->AsyncAddFavoriteGameServer(VelkID(id), VelkString("a"));
  }
  VelkResult Remove(uint64_t id) {
    return helper_->AsyncRemoveFavoriteGameServer(VelkID(id), VelkString("r"));
  }
  // ListText(1, 3) gives ["1","2","3"]. A text the helper wrote also ends in a newline, which the
  // tests append themselves.
  static std::string ListText(uint64_t first, uint64_t count) {
    std::string text = "[";
    for (uint64_t id = first; id < first + count; ++id) {
      text += (id == first ? "\"" : ",\"") + std::to_string(id) + "\"";
    }
    return text + "]";
  }

  // Declared before the helper, so it is destroyed after the helper that was built from its
  // functions.
  ServerObjectRig rig_;
  std::shared_ptr<VelkGameServerHelper::Pimpl> helper_;
};

TEST_F(FavoritesTest, AddsAndRemovesWaitForAFetch) {
  EXPECT_EQ(Add(5), kErrorGameServerNeedGetFovariteFirst);
  EXPECT_EQ(Remove(5), kErrorGameServerNeedGetFovariteFirst);
  EXPECT_TRUE(CallsOf(kGet).empty());
  EXPECT_TRUE(CallsOf(kSet).empty());
  // Offline is checked first: the add and remove below answer 8, not the missing-fetch error they
  // gave above.
  rig_.offline = true;
  EXPECT_EQ(helper_->AsyncGetFavoriteGameServers(VelkString()), 8);
  EXPECT_EQ(Add(5), 8);
  EXPECT_EQ(Remove(5), 8);
  EXPECT_TRUE(rig_.base.Ids().empty());
}

// The limit is inclusive: 600000 ms later the cache still answers, 600001 ms later the backend is
// asked again. From 0xFFFFFF00 the 32-bit tick wraps, so 600000 ms later it reads 599744; only an
// unsigned difference still gives 600000.
TEST_F(FavoritesTest, AFetchIsCachedForTenMinutesAlsoAcrossTheWrap) {
  struct Case {
    uint32_t fetched_at;
    uint32_t later_ms;
    size_t calls;
  } const kCases[] = {{1000, 600000, 1},
                      {1000, 600001, 2},
                      {0xFFFFFF00u, 600000, 1},
                      {0xFFFFFF00u, 600001, 2}};
  Store("[\"7\"]");
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.fetched_at) + " +" +
                 std::to_string(c.later_ms));
    GameServerBackend()->ClearRequests();
    // Starts each row without a cache, so its first fetch accounts for one call.
    helper_ = NewHelper();
    rig_.tick = c.fetched_at;
    EXPECT_EQ(Fetch(), std::vector<uint64_t>{7});
    rig_.tick = c.fetched_at + c.later_ms;  // wraps as the tick count does
    EXPECT_EQ(Fetch(), std::vector<uint64_t>{7});
    EXPECT_EQ(CallsOf(kGet).size(), c.calls);
  }
  AsyncGetFavoriteGameServersResult* event = Fetched().back();
  EXPECT_EQ(event->velk_id.id, kPlayer);
  EXPECT_EQ(event->game_id.id, kGame);
  EXPECT_STREQ(event->user_data.c_str(), "f");
  EXPECT_EQ(CallsOf(kGet)[0].userid, kPlayer);
}

TEST_F(FavoritesTest, TheListHoldsAtMostFortyDistinctServers) {
  Store(ListText(1, 39));
  ASSERT_EQ(Fetch().size(), 39u);
  // Refused as a duplicate: with 39 entries there is still room for one more.
  EXPECT_EQ(Add(5), kErrorGameServerAddFovariteFailed);  // already there
  EXPECT_EQ(Add(40), kSuccess);
  EXPECT_EQ(Stored(), ListText(1, 40) + "\n");
  // Refused because the list is full; the fetch below still answers 40, so nothing entered the
  // cache.
  EXPECT_EQ(Add(41), kErrorGameServerAddFovariteFailed);
  EXPECT_EQ(Fetch().size(), 40u);
  // Only the accepted add fired an event; the two refused ones answered through their return value
  // alone.
  ASSERT_EQ(Added().size(), 1u);
  EXPECT_EQ(Added()[0]->result, kSuccess);
  EXPECT_EQ(Added()[0]->server_id.id, 40u);
  EXPECT_STREQ(Added()[0]->user_data.c_str(), "a");
  EXPECT_EQ(Added()[0]->velk_id.id, kPlayer);
}

TEST_F(FavoritesTest, RemovingNeedsTheServerInTheList) {
  // An empty value counts as a successful fetch, so the remove below fails for the missing server
  // and not for a missing fetch.
  ASSERT_TRUE(Fetch().empty());
  EXPECT_EQ(Remove(5), kErrorGameServerRemoveFovariteFailed);
  EXPECT_EQ(Add(6), kSuccess);
  EXPECT_EQ(Remove(5), kErrorGameServerRemoveFovariteFailed);
  EXPECT_EQ(Remove(6), kSuccess);
  auto removed = rig_.base.EventsOf<AsyncRemoveFavoriteGameServerResult>(
      kVelkEventGameServerRemoveFavoriteGameServer);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->result, kSuccess);
  EXPECT_EQ(removed[0]->server_id.id, 6u);
}

TEST_F(FavoritesTest, TheStoredTextIsACompactArrayOfStringsOrEmpty) {
  ASSERT_TRUE(Fetch().empty());
  ASSERT_EQ(Add(12), kSuccess);
  ASSERT_EQ(Add(345), kSuccess);
  EXPECT_EQ(Stored(), "[\"12\",\"345\"]\n");
  ASSERT_EQ(Remove(12), kSuccess);
  ASSERT_EQ(Remove(345), kSuccess);
  bool found = false;
  // Removing the last server writes an empty text, not "[]", and the key stays on the backend.
  EXPECT_EQ(
      GameServerBackend()->PlayerPersistentData(kGame, kPlayer, kKey, &found),
      "");
  EXPECT_TRUE(found);
}

// Elements that are not strings are skipped, so [1,2] reads as an empty list. A string gives its
// leading number: " 7" is 7, "8z" is 8 and "x9" is 0. A null value is an empty list, while an
// object or an unclosed array fails the fetch.
TEST_F(FavoritesTest, StoredValuesReadByTheirElements) {
  struct Case {
    const char* stored;
    VelkResult result;
    std::vector<uint64_t> ids;
  } const kCases[] = {
      {"", kSuccess, {}},
      {"[\"12\",\"345\"]\n", kSuccess, {12, 345}},
      {"[1,2]", kSuccess, {}},
      {"[\" 7\",\"x9\",true,\"8z\"]", kSuccess, {7, 0, 8}},
      {"/* old */ null", kSuccess, {}},
      {"{\"a\":\"1\"}", kFailure, {}},
      {"[\"1\"", kFailure, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored);
    Store(c.stored);
    helper_ = NewHelper();
    VelkResult result = kSuccess;
    EXPECT_EQ(Fetch(&result), c.ids);
    EXPECT_EQ(result, c.result);
  }
}

// A value this library cannot read may be another's: it is never written
// over, and the favourites stay unloaded until a fetch reads one.
TEST_F(FavoritesTest, AValueThatDoesNotReadIsNeverOverwritten) {
  Store("{\"a\":\"1\"}");
  // Starts as success, so the failure checked below must have come from the event.
  VelkResult result = kSuccess;
  EXPECT_TRUE(Fetch(&result).empty());
  EXPECT_EQ(result, kFailure);
  EXPECT_EQ(Add(5), kErrorGameServerNeedGetFovariteFirst);
  EXPECT_EQ(Remove(5), kErrorGameServerNeedGetFovariteFirst);
  EXPECT_TRUE(CallsOf(kSet).empty());
  EXPECT_EQ(Stored(), "{\"a\":\"1\"}");
  // Not cached either: the next fetch asks again.
  Fetch();
  EXPECT_EQ(CallsOf(kGet).size(), 2u);
}

TEST_F(FavoritesTest, AFailedRemovePutsTheServerBackAtTheEnd) {
  Store("[\"1\",\"2\",\"3\"]");
  ASSERT_EQ(Fetch().size(), 3u);
  GameServerBackend()->FailNextOf(kSet, sandbox::BackendFailure::kStatus502, 3);
  // Success here only means the write was accepted; its failure arrives in the event.
  ASSERT_EQ(Remove(1), kSuccess);
  auto removed = rig_.base.EventsOf<AsyncRemoveFavoriteGameServerResult>(
      kVelkEventGameServerRemoveFavoriteGameServer);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->result, kFailure);
  // The remove cut the cache to 2, 3 at once and the failed write appended 1 again. The backend
  // keeps its old order, so this answer came from the cache.
  EXPECT_EQ(Fetch(), (std::vector<uint64_t>{2, 3, 1}));
  EXPECT_EQ(Stored(), "[\"1\",\"2\",\"3\"]");
}

// Writes run one at a time in call order, each on what the earlier ones
// left on the backend: a failed first add leaves no trace in the second.
TEST_F(FavoritesTest, AfterTwoAddsOfWhichTheFirstFailsBackendAndCacheAgree) {
  ASSERT_TRUE(Fetch().empty());
  // Holds the tasks back, so both adds are queued before the first write starts.
  rig_.base.run_at_once = false;
  const int posts_before = rig_.base.posts;
  ASSERT_EQ(Add(10), kSuccess);
  ASSERT_EQ(Add(20), kSuccess);
  sandbox::GameServerSwitches switches;
  switches.fail_next = true;
  GameServerBackend()->SetGameServerSwitches(switches);
  rig_.base.RunPending();
  EXPECT_EQ(rig_.base.posts - posts_before, 1);  // one writer for both
  ASSERT_EQ(Added().size(), 2u);
  EXPECT_EQ(Added()[0]->server_id.id, 10u);
  EXPECT_EQ(Added()[0]->result, kFailure);
  EXPECT_EQ(Added()[1]->server_id.id, 20u);
  EXPECT_EQ(Added()[1]->result, kSuccess);
  // Had the second write sent the cache as it stood when it was called, 10 would be stored as
  // well.
  EXPECT_EQ(Stored(), "[\"20\"]\n");
  // Fetch looks for its event as soon as the call returns.
  rig_.base.run_at_once = true;
  EXPECT_EQ(Fetch(), std::vector<uint64_t>{20});
}

}  // namespace
}  // namespace velk
