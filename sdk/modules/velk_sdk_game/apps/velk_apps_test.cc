// The installed-games text and the subscribe query of the apps object.
#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/public/velk_game.h"

namespace velk {
namespace {

// Feeds installed-games texts and subscribe queries to VelkApps objects whose Outside is replaced,
// then checks the installed ids, the stored branch id, the return codes and the events.
// TestOutside runs a posted task on the spot, so the event is already fired when the query call
// returns, and PeekEvents then brings it to the Recorder, which keeps a copy of its fields.
// CommonInfo and CallbackMgr are shared by the whole process, so the tests set the keys they rely
// on and take the recorder out again at the end.
class Recorder : public IVelkEvent {
 public:
  // The cast is unchecked and holds only because the recorder is registered for this one event id.
  // Registering it for another event would need a test of the id first.
  void OnVelkEvent(int32_t, EventBase* event) override {
    auto* result =
        static_cast<velk_event::QuerySubscribeWishPlayStateResult*>(event);
    results.push_back({result->result, result->is_subscribed,
                       result->game_id.id, result->user_data.c_str()});
  }
  struct Seen {
    int32_t result;
    bool subscribed;
    uint64_t game_id;
    std::string user_data;
  };
  std::vector<Seen> results;
};

// Keeps the pointer and reads the flag at each call, so the bool must outlive every VelkApps built
// from this Outside.
VelkApps::Outside TestOutside(const bool* offline) {
  VelkApps::Outside outside;
  outside.offline = [offline] { return *offline; };
  outside.post = [](std::function<void()> task) { task(); };
  // Only 2000001 counts as subscribed; the result code is 0 for any id.
  outside.query_subscribe = [](uint64_t game_id, bool* subscribed) {
    *subscribed = game_id == 2000001;
    return 0;
  };
  return outside;
}

TEST(VelkAppsTest, InstalledGamesText) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<uint64_t> installed;
    std::vector<uint64_t> not_installed;
    uint64_t branch;  // key 1002 afterwards; 7 was there before
  } kCases[] = {
      {"two elements, one without id",
       R"({"game_list":[{"game_id":2000001},{"name":"x"}],"self_branch_id":"42"})",
       {2000001},
       {0},
       42},
      {"id as text is refused, no id 0",
       R"({"game_list":[{"game_id":"2000002"}]})",
       {},
       {0, 2000002},
       7},
      {"fraction, negative and true are refused",
       R"({"game_list":[{"game_id":3.5},{"game_id":-4},{"game_id":true}]})",
       {},
       {0, 1, 3, 4},
       7},
      {"id beyond 32 bits is read whole",
       R"({"game_list":[{"game_id":8589934593}]})",
       {8589934593},
       {1},
       7},
      {"branch as number is left alone",
       R"({"game_list":null,"self_branch_id":42})",
       {},
       {},
       7},
      {"branch of zeros is left alone",
       R"({"game_list":[],"self_branch_id":"000"})",
       {},
       {},
       7},
      {"no game_list", R"({"self_branch_id":"9"})", {}, {}, 7},
      {"game_list as object", R"({"game_list":{"game_id":5}})", {}, {5}, 7},
      {"not json", "{game_list", {}, {}, 7},
      {"empty", "", {}, {}, 7},
  };
  for (const Case& c : kCases) {
    // CommonInfo outlives the cases, so the key goes back to 7 each time. A case whose text must
    // leave the branch id alone then has to read 7 again.
    CommonInfo::Instance().SetLongValue(common_info_key::kSelfBranchId, 7);
    bool offline = false;
    VelkApps apps(TestOutside(&offline));
    apps.SetInstalledGameInfo(c.text);
    for (uint64_t id : c.installed) {
      EXPECT_TRUE(apps.IsGameInstalled(id)) << c.name << " " << id;
    }
    // These are the ids a careless conversion would produce: 3.5 cut to 3, true read as 1, a text
    // read as 0. 8589934593 is 2^33 + 1, so cutting it to 32 bits would give 1.
    for (uint64_t id : c.not_installed) {
      EXPECT_FALSE(apps.IsGameInstalled(id)) << c.name << " " << id;
    }
    EXPECT_EQ(
        CommonInfo::Instance().GetLongValue(common_info_key::kSelfBranchId),
        c.branch)
        << c.name;
  }
}

// Both calls go to the same object. 11 appears in both texts, and inserting it again changes
// nothing.
TEST(VelkAppsTest, SecondTextAddsToTheFirst) {
  bool offline = false;
  VelkApps apps(TestOutside(&offline));
  apps.SetInstalledGameInfo(R"({"game_list":[{"game_id":11}]})");
  apps.SetInstalledGameInfo(R"({"game_list":[{"game_id":12},{"game_id":11}]})");
  EXPECT_TRUE(apps.IsGameInstalled(11));
  EXPECT_TRUE(apps.IsGameInstalled(12));
}

TEST(VelkAppsTest, SubscribeQueryChecksOfflineFirst) {
  // Differs from the queried 2000001 on purpose, so the check on the event's game_id shows which
  // of the two ids it carries.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 555);
  Recorder recorder;
  CallbackMgr::Instance().AddCallback(
      kVelkEventAppQuerySubscribeWishPlayStateResult, &recorder);
  // The first row has two reasons for refusal, offline and id 0, and expects the offline code 8;
  // that pins the order of the checks.
  struct Case {
    bool offline;
    uint64_t game_id;
    VelkResult answer;
    bool event;
  } kCases[] = {
      {true, 0, static_cast<VelkResult>(8), false},
      {true, 2000001, static_cast<VelkResult>(8), false},
      {false, 0, kErrorInvalidParam, false},
      {false, 2000001, kSuccess, true},
  };
  for (const Case& c : kCases) {
    bool offline = c.offline;
    VelkApps apps(TestOutside(&offline));
    // One recorder serves all cases, so what an earlier case left must go before the events are
    // counted.
    recorder.results.clear();
    EXPECT_EQ(
        apps.AsyncQuerySubscribeWishPlayState(c.game_id, VelkString("mine")),
        c.answer);
    CallbackMgr::Instance().PeekEvents();
    // ASSERT rather than EXPECT, because results[0] is read below and must not be touched when no
    // event came.
    ASSERT_EQ(recorder.results.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(recorder.results[0].result, 0);
      EXPECT_TRUE(recorder.results[0].subscribed);
      EXPECT_EQ(recorder.results[0].game_id, 555u);  // the running game's id
      EXPECT_EQ(recorder.results[0].user_data, "mine");
    }
  }
  // The library's own seam asks the query-protocol manager; with nothing
  // listening at the subscription address the game hears a network error,
  // still as an event.
  QueryProtocolMgr::Instance().SetQuerySubscribeStateUrl(
      "https://127.0.0.1:1/query_subitem_list.fcg?xkqid=1");
  // Only query_subscribe stays the library's own. The other two are replaced so that the call is
  // never refused as offline and has finished before the checks.
  VelkApps::Outside seam = VelkApps::LibraryOutside();
  seam.offline = [] { return false; };
  seam.post = [](std::function<void()> task) { task(); };
  VelkApps apps(seam);
  recorder.results.clear();
  // kSuccess even though the query fails: the call was accepted, and the failure shows only in the
  // event.
  EXPECT_EQ(apps.AsyncQuerySubscribeWishPlayState(2000001, VelkString("u")),
            kSuccess);
  CallbackMgr::Instance().PeekEvents();
  ASSERT_EQ(recorder.results.size(), 1u);
  EXPECT_EQ(recorder.results[0].result, kErrorNetworkError);
  EXPECT_FALSE(recorder.results[0].subscribed);
  // The recorder is a local object whose address was given to the process-wide CallbackMgr, so it
  // must be removed before it goes out of scope.
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventAppQuerySubscribeWishPlayStateResult, &recorder);
}

}  // namespace
}  // namespace velk
