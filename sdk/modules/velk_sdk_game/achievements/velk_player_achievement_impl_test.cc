/*
 * Drives one player's achievement object through requests, queries, changes, stores, the reset and
 * the offline replay, against a seeded backend and a rig that holds the clock, the offline flag
 * and the posted tasks. A call that posts a task only queues it; `Drain` runs the queue, so a test
 * can count what was posted before it reads what the backend received. `Download` is the usual
 * first step: it fills the definitions and states caches and mirrors both to the offline store,
 * from which queries are answered once `outside_.offline` is set. Results are checked from the
 * outside, in the decoded requests, events, notices and QoS records, and in the caches themselves.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/achievements/achievement_test_support.h"
#include "sdk/public/velk_achievement.h"
#include "velk/share/proto/cs/achievement_message.pb.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk {
namespace {

using achievement_test::BackendTest;
using achievement_test::FakeFiles;
using achievement_test::kGame;
using achievement_test::kPlayer;
using achievement_test::ManyMeta;
using achievement_test::Meta;
using sandbox::SeededAchievementMeta;
using sandbox::SeededAchievementState;
using Stored = velk_event::PlayerAchievementStored;

// Expected texts spell out offsets from this value, such as 1699999950 for kNow - 50 and
// 1700000009 for kNow + 9, so changing it means changing those literals too.
constexpr uint32_t kNow = 1700000000;  // the rig's wall clock

// A definition that unlocks by counting. The flag `has_unlock_value` is set apart from the value,
// because a definition may be of the progress kind and have no limit, as "n10" below.
SeededAchievementMeta Progress(uint32_t id, std::string name,
                               uint32_t unlock_value) {
  SeededAchievementMeta m = Meta(id, std::move(name));
  m.process = true;
  m.has_unlock_value = true;
  m.unlock_value = unlock_value;
  return m;
}

// Ten definitions: "a0001" ... "a0008" plain, "p9" progress to 10, "n10"
// progress without an unlock value.
std::vector<SeededAchievementMeta> TenMeta() {
  // Only these eight get a description and icons, which is why the texts expected for "p9" have
  // empty strings there.
  std::vector<SeededAchievementMeta> list = ManyMeta(8);
  for (auto& m : list) {
    m.description = "about " + m.name;
    m.achieved_icon_url = "https://icons.test/" + m.name + ".png";
    m.unachieved_icon_url = "https://icons.test/" + m.name + "-grey.png";
  }
  list.push_back(Progress(9, "p9", 10));
  SeededAchievementMeta none = Meta(10, "n10");
  none.process = true;
  list.push_back(none);
  return list;
}

// The caches here are the fixture's own, passed to the Impl by reference, so a test can read or
// reset them behind the Impl's back. A test that needs other definitions seeds the server again
// over the ten from `SetUp`.
class PlayerAchievementTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    sandbox::AchievementServerSeed seed;
    seed.meta = TenMeta();
    backend_->SeedAchievementServer(kGame, seed);
  }

  // The Impl must be owned by a shared_ptr, since its posted tasks take a shared reference to it.
  // The constructor takes no player, so the id is set right after. Any id but kPlayer gives an
  // object for somebody other than the current user, over the same caches and store.
  std::shared_ptr<VelkPlayerAchievement::Impl> MakeImpl(uint64_t player) {
    auto impl = std::make_shared<VelkPlayerAchievement::Impl>(
        CommonInfo::Instance(), outside_.Make(), cache_, store_, states_);
    impl->velk_id = VelkID(player);
    return impl;
  }

  void SeedStates(std::vector<SeededAchievementState> states,
                  uint64_t player = kPlayer) {
    backend_->SeedPlayerAchievements(kGame, player, states);
  }

  // Loops because a task may post another while it runs; a single pass could leave that one queued
  // and the test would read a half-finished result.
  void Drain() {
    while (outside_.RunPosted() != 0) {
    }
  }

  // Requests and runs everything it posted; answers the event 2101.
  VelkResult Download(VelkPlayerAchievement::Impl& impl) {
    // Only events after this mark are searched, so a second download in the same test doesn't pick
    // up the answer of the first.
    const size_t before = outside_.events.size();
    EXPECT_EQ(impl.AsyncRequestAchievement("req"), kSuccess);
    Drain();
    for (size_t i = before; i < outside_.events.size(); ++i) {
      if (outside_.events[i]->get_event_id() == 2101) {
        return outside_.events[i]->result;
      }
    }
    ADD_FAILURE() << "no event 2101";
    return kFailure;
  }

  // The cast relies on id 2102 belonging to this event type alone. The pointers are borrowed from
  // `outside_.events`, which must keep its events while the list is in use.
  std::vector<const Stored*> StoredEvents() {
    std::vector<const Stored*> list;
    for (const auto& e : outside_.events) {
      if (e->get_event_id() == 2102) {
        list.push_back(static_cast<const Stored*>(e.get()));
      }
    }
    return list;
  }

  // The requests of `method` the backend received, decoded.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    // Calls the backend was told to fail are listed as well: a failed store followed by a good one
    // gives two entries.
    std::vector<Request> list;
    for (const auto& call : backend_->Calls()) {
      if (call.method != method) continue;
      list.emplace_back();
      list.back().ParseFromString(call.body);
    }
    return list;
  }
  std::vector<StoreStatsRequest> Stores() {
    return Sent<StoreStatsRequest>("AchievementServer.StoreStats");
  }
  // Counts pages of player states: a GetStats request without `achievement_req` adds 0, so the
  // plain number of calls to the method may be higher.
  int StateDownloads() {
    int n = 0;
    for (const auto& r : Sent<GetStatsRequest>("AchievementServer.GetStats")) {
      n += r.has_achievement_req();
    }
    return n;
  }

  // Searches from the newest record back. The first value of a record is its kind, 3 for a states
  // download and 2 for a store; the result is empty when no record of that kind was made, which
  // some tests check for.
  std::vector<int32_t> LastQos(int32_t kind) {
    for (auto r = outside_.qos.rbegin(); r != outside_.qos.rend(); ++r) {
      if (!r->int_values.empty() && r->int_values[0] == kind) {
        return r->int_values;
      }
    }
    return {};
  }

  // Also expects the query itself to succeed, so that false means "not achieved" and not "the
  // query failed and left the default".
  bool Achieved(VelkPlayerAchievement::Impl& impl, const char* name) {
    bool achieved = false;
    EXPECT_EQ(impl.HasAchieved(name, &achieved), kSuccess) << name;
    return achieved;
  }

  std::string Info(VelkPlayerAchievement::Impl& impl, const char* name) {
    VelkString text;
    EXPECT_EQ(impl.GetAchievementInfo(name, &text), kSuccess) << name;
    return text.c_str();
  }

  // Reads the offline store directly, so it works whichever way the offline flag is set.
  offline::PendingAchievementInfo OfflinePending() {
    offline::PendingAchievementInfo record;
    store_.GetPendingAchievementList(&record);
    return record;
  }

  FakeFiles::File& UserFile() {
    return files_.files[FakeFiles::KeyOf(kPlayer, kGame, "achievement")];
  }

  VelkAchievementMetaCache cache_{CommonInfo::Instance(), outside_.Make(),
                                  store_};
  AchievementDataCache states_{CommonInfo::Instance()};
  // Must stay below `cache_` and `states_`: members are initialised in the order of declaration,
  // and `MakeImpl` hands references to both to the Impl.
  std::shared_ptr<VelkPlayerAchievement::Impl> impl_ = MakeImpl(kPlayer);
};

// ---- Request ---------------------------------------------------------------

TEST_F(PlayerAchievementTest, OfflineRequestAnswersZeroWithoutACall) {
  // Offline, the request still ends in one event with the caller's user data, so the game gets its
  // answer the same way as online, but there is no call and no QoS record.
  outside_.offline = true;
  EXPECT_EQ(Download(*impl_), kSuccess);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 0);
  EXPECT_TRUE(outside_.qos.empty());
  ASSERT_EQ(outside_.events.size(), 1u);
  EXPECT_STREQ(outside_.events[0]->user_data.c_str(), "req");
  EXPECT_EQ(outside_.events[0]->velk_id.id, kPlayer);
  EXPECT_EQ(outside_.events[0]->game_id.id, kGame);
}

// Another player's states, paged, with the QoS record naming both halves
// of the player's id; a state without a definition is dropped.
TEST_F(PlayerAchievementTest, ReadsEveryPageAndDropsUndefinedStates) {
  // The high half is 5 and the low half is 7; the QoS record ends with 7, 5, the low half first.
  const uint64_t other = (uint64_t{5} << 32) | 7;
  sandbox::AchievementServerSeed seed;
  seed.meta = ManyMeta(299);
  backend_->SeedAchievementServer(kGame, seed);
  std::vector<SeededAchievementState> states;
  // Exactly kPageSize states, so the first page comes back full and a second request is needed to
  // find that nothing follows. Even ids are unlocked and odd ids are not, hence 298 is achieved
  // and 299 isn't.
  for (uint32_t id = 1; id <= 300; ++id) {
    states.push_back({id, id % 2 == 0 ? kNow - id : 0, id, 1000});
  }
  SeedStates(states, other);
  auto impl = MakeImpl(other);
  outside_.tick = 9000;
  EXPECT_EQ(Download(*impl), kSuccess);
  EXPECT_EQ(StateDownloads(), 2);
  std::vector<AchievementState> cached;
  states_.GetStatesForLocalCache(VelkID(other), &cached);
  ASSERT_EQ(cached.size(), 299u);  // id 300 has no definition
  EXPECT_EQ(cached.back().achievement_id, 299u);
  EXPECT_TRUE(Achieved(*impl, "a0298"));
  EXPECT_FALSE(Achieved(*impl, "a0299"));
  // The 300 counts the states received, including the one that was dropped. The 0 after it is the
  // elapsed time, as the rig's tick stands still at 9000.
  EXPECT_EQ(LastQos(3), (std::vector<int32_t>{3, 200, 0, 0, 300, 0, 7, 5}));
}

TEST_F(PlayerAchievementTest, FailedDownloadsKeepTheStatesAndTheLocalRecord) {
  SeedStates({{1, kNow - 50, 1, 0}});
  // The third QoS value tells the two failures apart: it is 1 when the call itself fails, and the
  // backend's own code, here 9, when the backend answers with an error.
  struct Case {
    const char* what;
    sandbox::PlayerAchievementSwitches switches;
    VelkResult result;
    std::vector<int32_t> qos;  // without the elapsed time and the id
  } kCases[] = {
      {"call fails",
       {.fail_states_page = 0},
       kErrorNetworkError,
       {3, 200, 1, 5, 0}},
      {"retcode",
       {.states_retcode = 9},
       kErrorAchievement,
       {3, 200, 9, 5000, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case begins with a good download, which fills both the states cache and the offline
    // copy that the failed downloads must then leave alone.
    backend_->SetPlayerAchievementSwitches({});
    ASSERT_EQ(Download(*impl_), kSuccess);
    backend_->SetPlayerAchievementSwitches(c.switches);
    // The cached states stay.
    EXPECT_EQ(Download(*impl_), c.result);
    EXPECT_TRUE(Achieved(*impl_, "a0001"));
    std::vector<int32_t> qos = LastQos(3);
    ASSERT_EQ(qos.size(), 8u);
    EXPECT_EQ(std::vector<int32_t>(qos.begin(), qos.begin() + 5), c.qos);
    // A new session's first download fails with nothing cached: the
    // offline copy is not replaced by the empty cache.
    states_.ResetPlayer(VelkID(kPlayer));
    EXPECT_EQ(Download(*impl_), c.result);
    // Offline queries read the store and not the states cache, which was just reset, so a true
    // answer here proves that the copy survived.
    outside_.offline = true;
    EXPECT_TRUE(Achieved(*impl_, "a0001"));
    outside_.offline = false;
  }
}

TEST_F(PlayerAchievementTest, FailedDefinitionsFailTheRequestBeforeAnyPage) {
  sandbox::AchievementServerSeed seed;
  // A state is kept only with its definition, so the definitions come first. When they fail, no
  // page is requested and no record of kind 3 is made.
  seed.meta_retcode = 3;
  backend_->SeedAchievementServer(kGame, seed);
  EXPECT_EQ(Download(*impl_), kErrorAchievement);
  EXPECT_EQ(StateDownloads(), 0);
  EXPECT_TRUE(LastQos(3).empty());
}

// ---- Queries ---------------------------------------------------------------

TEST_F(PlayerAchievementTest, UnknownNamesAnswerOneWithoutADownload) {
  // The backend knows "a0001", but nothing was downloaded, so the name is unknown here. The
  // outputs start with values a query wouldn't give, to show that a failed one doesn't touch them.
  bool achieved = true;
  VelkString text("kept");
  EXPECT_EQ(impl_->HasAchieved("a0001", &achieved), kFailure);
  EXPECT_EQ(impl_->GetAchievementInfo("a0001", &text), kFailure);
  EXPECT_TRUE(achieved);
  EXPECT_STREQ(text.c_str(), "kept");
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 0);
  // The name is still unknown at this point, so getting kErrorInvalidParam and not kFailure shows
  // that the null check comes before the lookup.
  EXPECT_EQ(impl_->HasAchieved("a0001", nullptr), kErrorInvalidParam);
  EXPECT_EQ(impl_->GetAchievementInfo("a0001", nullptr), kErrorInvalidParam);
}

TEST_F(PlayerAchievementTest, InfoTextsOnline) {
  // One unlocked and one part-way state. The text carries `achieved_time` only for the unlocked
  // one; an achievement without any state reads as value 0, not achieved.
  SeedStates({{1, kNow - 50, 1, 0}, {9, 0, 4, 10}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  struct Case {
    const char* name;
    const char* text;
  } kCases[] = {
      {"a0001",
       "{\"achieved\":1,\"achieved_time\":1699999950,\"cur_value\":1,"
       "\"description\":\"about a0001\",\"display_name\":\"Display a0001\","
       "\"hidden\":false,\"icon_url\":\"https://icons.test/a0001.png\","
       "\"is_process\":false,\"name\":\"a0001\",\"unachieved_icon_url\":"
       "\"https://icons.test/a0001-grey.png\",\"unlock_value\":0}\n"},
      {"p9",
       "{\"achieved\":0,\"cur_value\":4,\"description\":\"\","
       "\"display_name\":\"Display p9\",\"hidden\":false,\"icon_url\":\"\","
       "\"is_process\":true,\"name\":\"p9\",\"unachieved_icon_url\":\"\","
       "\"unlock_value\":10}\n"},
      // No state at all.
      {"a0002",
       "{\"achieved\":0,\"cur_value\":0,\"description\":\"about a0002\","
       "\"display_name\":\"Display a0002\",\"hidden\":false,\"icon_url\":"
       "\"https://icons.test/a0002.png\",\"is_process\":false,\"name\":"
       "\"a0002\",\"unachieved_icon_url\":\"https://icons.test/"
       "a0002-grey.png\",\"unlock_value\":0}\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Info(*impl_, c.name), c.text);
}

TEST_F(PlayerAchievementTest, OfflineQueriesAnswerFromTheStore) {
  SeedStates({{1, kNow - 50, 1, 0}, {9, 0, 4, 10}});
  ASSERT_EQ(Download(*impl_), kSuccess);  // mirrors definitions and states
  outside_.offline = true;
  states_.ResetPlayer(VelkID(kPlayer));  // the answers are the store's
  EXPECT_TRUE(Achieved(*impl_, "a0001"));
  EXPECT_FALSE(Achieved(*impl_, "p9"));
  EXPECT_EQ(Info(*impl_, "p9"),
            "{\"achieved\":0,\"cur_value\":4,\"description\":\"\","
            "\"display_name\":\"Display p9\",\"hidden\":false,\"icon_url\":"
            "\"\",\"is_process\":true,\"name\":\"p9\",\"unachieved_icon_url\":"
            "\"\",\"unlock_value\":10}\n");
  EXPECT_NE(Info(*impl_, "a0001").find("\"achieved_time\":1699999950"),
            std::string::npos);
  VelkString text;
  EXPECT_EQ(impl_->GetAchievementInfo("nothing", &text), kFailure);

  // The offline store answers for the current user only. Another player's object gets
  // kResultOfflineMode, so the game can't mistake missing data for "not achieved".
  auto other = MakeImpl(kPlayer + 1);
  bool achieved = false;
  EXPECT_EQ(other->HasAchieved("a0001", &achieved), kResultOfflineMode);
  EXPECT_EQ(other->GetAchievementInfo("a0001", &text), kResultOfflineMode);
}

// ---- Changes ---------------------------------------------------------------

struct ChangeCase {
  const char* what;
  bool offline;
  std::function<VelkResult(VelkPlayerAchievement::Impl&)> call;
  VelkResult result;
  size_t posted;  // store tasks posted online
};

TEST_F(PlayerAchievementTest, ChangesOnlineAndOffline) {
  // The stored 4 matters to the case that sets "p9" to 4 again: progress that doesn't change
  // succeeds without posting a store.
  SeedStates({{9, 0, 4, 10}});
  const ChangeCase kCases[] = {
      {"plain unlock on a progress achievement", false,
       [](auto& i) { return i.MakeAchievement("p9"); }, kErrorInvalidParam, 0},
      {"the same offline", true,
       [](auto& i) { return i.MakeAchievement("p9"); }, kErrorInvalidParam, 0},
      {"progress on a plain achievement", false,
       [](auto& i) {
         return i.AsyncTriggerAchievementProgress("a0001", 3, 0, "");
       },
       kErrorInvalidParam, 0},
      {"progress on a plain achievement offline", true,
       [](auto& i) {
         return i.AsyncTriggerAchievementProgress("a0001", 3, 0, "");
       },
       kErrorInvalidParam, 0},
      {"progress to the cached value", false,
       [](auto& i) {
         return i.AsyncTriggerAchievementProgress("p9", 4, 0, "");
       },
       kSuccess, 0},
      {"progress without a limit", false,
       [](auto& i) {
         return i.AsyncTriggerAchievementProgress("n10", 4, 0, "");
       },
       kErrorInvalidParam, 0},
      {"unknown name", false, [](auto& i) { return i.MakeAchievement("zz"); },
       kFailure, 0},
      {"cancel offline", true,
       [](auto& i) { return i.CancelAchievement("a0001"); },
       static_cast<VelkResult>(kResultOfflineMode), 0},
      {"reset offline", true, [](auto& i) { return i.ResetAllAchievements(); },
       static_cast<VelkResult>(kResultOfflineMode), 0},
  };
  ASSERT_EQ(Download(*impl_), kSuccess);
  for (const ChangeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    outside_.offline = c.offline;
    EXPECT_EQ(c.call(*impl_), c.result);
    // Nothing is drained between the cases, so a task posted by mistake would stay queued and fail
    // the later cases as well.
    EXPECT_EQ(outside_.PostedCount(), c.posted);
    EXPECT_EQ(OfflinePending().pending_achievement_size(), 0);
  }
  outside_.offline = false;
  std::vector<AchievementState> pending;
  states_.GetPendingAchievements(VelkID(kPlayer), &pending);
  EXPECT_TRUE(pending.empty());
}

// Ownership is checked ahead of the rest: offline, a cancel or reset answers
// kErrorAchievementNotMyAchievement and not kResultOfflineMode. `AsyncStoreAchievement` differs,
// as it succeeds and posts nothing.
TEST_F(PlayerAchievementTest, AnotherPlayersObjectChangesNothing) {
  auto other = MakeImpl(kPlayer + 1);
  for (bool offline : {false, true}) {
    outside_.offline = offline;
    EXPECT_EQ(other->MakeAchievement("a0001"),
              kErrorAchievementNotMyAchievement);
    EXPECT_EQ(other->AsyncTriggerAchievementProgress("p9", 3, 0, ""),
              kErrorAchievementNotMyAchievement);
    EXPECT_EQ(other->CancelAchievement("a0001"),
              kErrorAchievementNotMyAchievement);
    EXPECT_EQ(other->ResetAllAchievements(), kErrorAchievementNotMyAchievement);
  }
  outside_.offline = false;
  EXPECT_EQ(other->AsyncStoreAchievement(""), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(OfflinePending().pending_achievement_size(), 0);
}

TEST_F(PlayerAchievementTest, HigherProgressStoresItAlone) {
  SeedStates({{9, 0, 4, 10}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  ASSERT_EQ(impl_->MakeAchievement("a0002"), kSuccess);  // stays pending
  EXPECT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 7, 0, "mine"),
            kSuccess);
  // Raising the progress posts its own store task, without a call to `AsyncStoreAchievement`. That
  // task carries "p9" alone; "a0002" waits for a store of everything pending.
  ASSERT_EQ(outside_.PostedCount(), 1u);
  Drain();
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  ASSERT_EQ(stores[0].achievement_size(), 1);
  const Achievement& sent = stores[0].achievement(0);
  EXPECT_EQ(sent.achievement_id(), 9u);
  EXPECT_EQ(sent.unlock_time(), 0u);
  EXPECT_EQ(sent.current_process(), 7u);
  // The call gave a maximum of 0, so the 10 comes from the definition. As 7 is below it, the
  // unlock time stays 0.
  EXPECT_EQ(sent.max_process(), 10u);
  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->result, kSuccess);
  EXPECT_STREQ(events[0]->achievement_name.c_str(), "p9");
  EXPECT_STREQ(events[0]->user_data.c_str(), "mine");
  EXPECT_EQ(events[0]->current_progress, 7u);
  EXPECT_EQ(events[0]->max_progress, 10u);
}

// With no maximum of its own a progress achievement unlocks at its
// definition's value; a maximum given by the game wins.
TEST_F(PlayerAchievementTest, ProgressUnlocksAtTheLimit) {
  // With limit 10 from the definition, 9 stays locked and 10 unlocks. In the last case the game's
  // own maximum of 5 replaces that 10, so a value of 5 unlocks.
  struct Case {
    uint32_t value;
    uint32_t max;
    uint32_t unlock_time;
    uint32_t limit;
  } kCases[] = {{9, 0, 0, 10}, {10, 0, kNow, 10}, {5, 5, kNow, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // Cached and stored progress are both cleared, so that the 5 of the last case isn't measured
    // against the 10 of the one before.
    states_.ResetPlayer(VelkID(kPlayer));
    backend_->SeedPlayerAchievements(kGame, kPlayer, {});
    ASSERT_EQ(impl_->AsyncTriggerAchievementProgress("p9", c.value, c.max, ""),
              kSuccess);
    AchievementState state;
    // Read before `Drain`, so this is the state the call itself put in the cache, not something a
    // store reply brought back.
    ASSERT_TRUE(states_.GetAchievement(VelkID(kPlayer), 9, &state));
    EXPECT_EQ(state.unlock_time, c.unlock_time);
    EXPECT_EQ(state.max_process, c.limit);
    Drain();
  }
}

TEST_F(PlayerAchievementTest, CancelQueuesAClearedState) {
  SeedStates({{1, kNow - 50, 1, 0}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  // The cancel shows in the cache at once, but reaches the backend only with the next store; the
  // single request below is the one from `AsyncStoreAchievement`.
  EXPECT_EQ(impl_->CancelAchievement("a0001"), kSuccess);
  EXPECT_FALSE(Achieved(*impl_, "a0001"));
  EXPECT_EQ(impl_->AsyncStoreAchievement("c"), kSuccess);
  Drain();
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  ASSERT_EQ(stores[0].achievement_size(), 1);
  // The text format prints only fields that are set, so the zeros are sent explicitly. The backend
  // then holds no state for the achievement at all.
  EXPECT_EQ(stores[0].achievement(0).ShortDebugString(),
            "achievement_id: 1 unlock_time: 0 current_process: 0 "
            "max_process: 0");
  EXPECT_TRUE(backend_->PlayerAchievements(kGame, kPlayer).empty());
}

TEST_F(PlayerAchievementTest, NamesAreAppendedOnlineAndOffline) {
  // Online in id order; offline in the stored order, which is by name.
  struct Case {
    bool offline;
    const char* ninth;
    const char* tenth;
  } kCases[] = {{false, "p9", "n10"}, {true, "n10", "p9"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offline);
    outside_.offline = c.offline;
    VelkArray<VelkString> names;
    names.push_back("kept");
    ASSERT_EQ(impl_->GetAllAchievementsName(&names), kSuccess);
    // The second call shows that names are appended and the array is not cleared: 1 kept + 10 + 10
    // = 21, with the second list ending at index 20.
    ASSERT_EQ(impl_->GetAllAchievementsName(&names), kSuccess);
    ASSERT_EQ(names.size(), 21u);
    EXPECT_STREQ(names.Item(0).c_str(), "kept");
    EXPECT_STREQ(names.Item(1).c_str(), "a0001");
    EXPECT_STREQ(names.Item(9).c_str(), c.ninth);
    EXPECT_STREQ(names.Item(10).c_str(), c.tenth);
    EXPECT_STREQ(names.Item(20).c_str(), c.tenth);
  }
}

// ---- Store -----------------------------------------------------------------

TEST_F(PlayerAchievementTest, NewUnlocksNotifyAndUploadTheCount) {
  SeedStates({{1, kNow - 50, 1, 0}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  ASSERT_EQ(impl_->MakeAchievement("a0002"), kSuccess);
  ASSERT_EQ(impl_->MakeAchievement("a0003"), kSuccess);
  // The clock moves between the unlocks and the store. The notice shows 1700000005, so it is
  // stamped when the store's result is handled, not when the game made the unlock.
  outside_.now = kNow + 5;
  EXPECT_EQ(impl_->AsyncStoreAchievement("two"), kSuccess);
  Drain();

  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].achievement_size(), 2);
  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const Stored* e : events) {
    EXPECT_EQ(e->result, kSuccess);
    EXPECT_FALSE(e->group_achievement);
    EXPECT_EQ(e->current_progress, 1u);
  }
  // One notice for each new unlock. The count of 3 in the text includes "a0001", which was already
  // unlocked on the server.
  ASSERT_EQ(outside_.notices.size(), 2u);
  EXPECT_EQ(outside_.notices[1],
            "{\"achieved_count\":3,\"achieved_time\":1700000005,"
            "\"description\":\"about a0003\",\"display_name\":\"Display "
            "a0003\",\"icon_url\":\"https://icons.test/a0003.png\",\"name\":"
            "\"a0003\",\"total_count\":10}\n");
  EXPECT_EQ(CallsOf("LeaderboardService.FindLeaderboard"), 1);
  auto uploads =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  // Two unlocks in one store give a single upload with the final count. Upload type 2 keeps the
  // better score, while the reset uses type 1 to replace it.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].upload_type(), 2);
  EXPECT_EQ(uploads[0].score(), 3.0);
  EXPECT_EQ(uploads[0].src_velk_id(), kPlayer);
  // The board's id is remembered after the first find, which lets the next upload go straight to
  // the board.
  EXPECT_NE(impl_->count_leaderboard_id.load(), 0u);
  EXPECT_EQ(uploads[0].leaderboard_id(), impl_->count_leaderboard_id.load());
  EXPECT_EQ(LastQos(2), (std::vector<int32_t>{2, 200, 0, 0, 2, 0}));

  // The next unlock uploads without a find.
  ASSERT_EQ(impl_->MakeAchievement("a0004"), kSuccess);
  impl_->AsyncStoreAchievement("");
  Drain();
  EXPECT_EQ(CallsOf("LeaderboardService.FindLeaderboard"), 1);
  uploads =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].score(), 4.0);
  // And what the backend now holds reaches the offline record.
  outside_.offline = true;
  EXPECT_TRUE(Achieved(*impl_, "a0004"));
}

// A progress store task and a store of the same pending state: the second
// result reports an unlock already known.
TEST_F(PlayerAchievementTest, AnUnlockAlreadyKnownShowsNoNotice) {
  ASSERT_EQ(Download(*impl_), kSuccess);
  ASSERT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 10, 0, ""), kSuccess);
  ASSERT_EQ(impl_->AsyncStoreAchievement(""), kSuccess);
  // Both tasks are queued before either runs, so both carry "p9" at 10. The first result makes the
  // unlock known, so the second still sends its event but adds no notice and no upload.
  ASSERT_EQ(outside_.PostedCount(), 2u);
  Drain();
  EXPECT_EQ(Stores().size(), 2u);
  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->result, kSuccess);
  EXPECT_EQ(outside_.notices.size(), 1u);
  EXPECT_EQ(
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard")
          .size(),
      1u);
}

TEST_F(PlayerAchievementTest, ARefusedAchievementCarries5000) {
  ASSERT_EQ(Download(*impl_), kSuccess);
  // The call as a whole succeeds and only id 2 is turned down with code 7, so each event gets its
  // own result. The QoS record takes the 7 although the request was answered.
  backend_->SetPlayerAchievementSwitches(
      {.refused_id = 2, .refused_retcode = 7});
  ASSERT_EQ(impl_->MakeAchievement("a0001"), kSuccess);
  ASSERT_EQ(impl_->MakeAchievement("a0002"), kSuccess);
  impl_->AsyncStoreAchievement("");
  Drain();
  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->result, kSuccess);
  EXPECT_STREQ(events[1]->achievement_name.c_str(), "a0002");
  EXPECT_EQ(events[1]->result, kErrorAchievement);
  EXPECT_EQ(LastQos(2)[2], 7);
  EXPECT_EQ(outside_.notices.size(), 1u);
  // The refused one stays in the cache as the game set it.
  EXPECT_EQ(states_.CountAchieved(VelkID(kPlayer)), 2u);
  EXPECT_EQ(backend_->PlayerAchievements(kGame, kPlayer).size(), 1u);
}

TEST_F(PlayerAchievementTest, AFailedStoreQueuesItsStatesAgain) {
  ASSERT_EQ(Download(*impl_), kSuccess);
  backend_->SetPlayerAchievementSwitches({.fail_store = true});
  // Id 99 has no definition. It gets no event, as there is no name to report, yet it is sent with
  // the others and queued again with them, which is why the second store below has 3 achievements.
  AchievementState unknown;
  unknown.velk_id = VelkID(kPlayer);
  unknown.achievement_id = 99;
  unknown.current_process = 3;
  AchievementState first = unknown;
  first.achievement_id = 1;
  first.unlock_time = kNow;
  first.current_process = 1;
  AchievementState second = first;
  second.achievement_id = 2;
  states_.SetAchievement(VelkID(kPlayer), first);
  states_.SetAchievement(VelkID(kPlayer), second);
  std::vector<AchievementState> taken;
  states_.GetPendingAchievements(VelkID(kPlayer), &taken);
  taken.push_back(unknown);
  // Run directly and not through a posted task, so the test decides exactly which states the store
  // is given.
  impl_->DoStoreAchievement(taken, "f");

  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const Stored* e : events) {
    EXPECT_EQ(e->result, kErrorNetworkError);
    // A failed store reports zero progress, although both states were set with a value of 1.
    EXPECT_EQ(e->current_progress, 0u);
    EXPECT_EQ(e->max_progress, 0u);
  }
  EXPECT_TRUE(outside_.notices.empty());
  EXPECT_EQ(LastQos(2), (std::vector<int32_t>{2, 200, 1, 5, 3, 0}));

  backend_->SetPlayerAchievementSwitches({});
  EXPECT_EQ(impl_->AsyncStoreAchievement(""), kSuccess);
  Drain();
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[1].achievement_size(), 3);
  EXPECT_EQ(backend_->PlayerAchievements(kGame, kPlayer).size(), 3u);
  // The notices come only now: the failed attempt must not count the unlocks as shown, or the
  // player would never see them.
  EXPECT_EQ(outside_.notices.size(), 2u);
}

TEST_F(PlayerAchievementTest, NothingPendingOrOfflineStoresNothing) {
  EXPECT_EQ(impl_->AsyncStoreAchievement(""), kSuccess);
  ASSERT_EQ(Download(*impl_), kSuccess);
  ASSERT_EQ(impl_->MakeAchievement("a0001"), kSuccess);
  outside_.offline = true;
  EXPECT_EQ(impl_->AsyncStoreAchievement(""), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  outside_.offline = false;
  // The unlock made before going offline is still pending, so the same call now posts a task. The
  // offline call must not have used it up.
  EXPECT_EQ(impl_->AsyncStoreAchievement(""), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 1u);
}

// ---- Reset -----------------------------------------------------------------

TEST_F(PlayerAchievementTest, ResetEmptiesEverythingAndRewritesTheBoard) {
  SeedStates({{1, kNow - 50, 1, 0}, {2, kNow - 40, 1, 0}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  // Left pending on purpose: the reset has to drop it too, or the next store would bring an unlock
  // back after everything was cleared.
  ASSERT_EQ(impl_->MakeAchievement("a0003"), kSuccess);
  const size_t events = outside_.events.size();
  // Nothing is drained before the checks, so the reset call, the emptied caches and the upload to
  // the board are all done when this returns.
  EXPECT_EQ(impl_->ResetAllAchievements(), kSuccess);
  EXPECT_EQ(CallsOf("AchievementServer.ResetStats"), 1);
  EXPECT_FALSE(Achieved(*impl_, "a0001"));
  EXPECT_EQ(states_.CountAchieved(VelkID(kPlayer)), 0u);
  std::vector<AchievementState> pending;
  states_.GetPendingAchievements(VelkID(kPlayer), &pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(backend_->PlayerAchievements(kGame, kPlayer).empty());
  const auto uploads =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  ASSERT_EQ(uploads.size(), 1u);
  // Type 1 replaces the score. A board that kept the better one would ignore the 0 and go on
  // showing the old count.
  EXPECT_EQ(uploads[0].upload_type(), 1);
  EXPECT_EQ(uploads[0].score(), 0.0);
  EXPECT_EQ(outside_.events.size(), events);
  outside_.offline = true;
  EXPECT_FALSE(Achieved(*impl_, "a0001"));

  outside_.offline = false;
  backend_->SetPlayerAchievementSwitches({.reset_retcode = 4});
  // A reset the backend refuses gives the general kFailure, and one whose call breaks down gives
  // kErrorNetworkError, so the game can tell them apart.
  EXPECT_EQ(impl_->ResetAllAchievements(), kFailure);
  backend_->FailNext(sandbox::BackendFailure::kGarbageCiphertext, 3);
  EXPECT_EQ(impl_->ResetAllAchievements(), kErrorNetworkError);
}

// ---- Replay ----------------------------------------------------------------

// Offline, before any definitions were stored: the store knows no kinds or
// limits, so the progress entry carries no unlock until the replay meets the
// definition online.
TEST_F(PlayerAchievementTest, OfflineChangesAreReplayedOnline) {
  outside_.offline = true;
  // Different times for the two entries show that the replay sends the moment each was recorded:
  // kNow - 100 is 1699999900 and kNow - 60 is 1699999940, not the time of the download.
  outside_.now = kNow - 100;
  EXPECT_EQ(impl_->MakeAchievement("a0001"), kSuccess);
  outside_.now = kNow - 60;
  EXPECT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 10, 0, ""), kSuccess);
  EXPECT_TRUE(outside_.notices.empty());  // no definitions offline
  ASSERT_EQ(OfflinePending().pending_achievement_size(), 2);

  outside_.offline = false;
  outside_.now = kNow;
  // The replay follows from the download. Now the definition of "p9" is known, its limit of 10 is
  // met by the recorded 10, and the entry is sent as an unlock with its offline time.
  ASSERT_EQ(Download(*impl_), kSuccess);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  ASSERT_EQ(stores[0].achievement_size(), 2);
  EXPECT_EQ(stores[0].achievement(0).ShortDebugString(),
            "achievement_id: 1 unlock_time: 1699999900 current_process: 1 "
            "max_process: 0");
  EXPECT_EQ(stores[0].achievement(1).ShortDebugString(),
            "achievement_id: 9 unlock_time: 1699999940 current_process: 10 "
            "max_process: 10");
  EXPECT_EQ(OfflinePending().pending_achievement_size(), 0);
  const auto uploads =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].score(), 2.0);
  EXPECT_TRUE(Achieved(*impl_, "p9"));
  // The game asked for no store, so the replay sends no stored events, though it does upload the
  // new count.
  EXPECT_TRUE(StoredEvents().empty());
}

TEST_F(PlayerAchievementTest, AnEntryOlderThanTheServerStaysAlone) {
  outside_.offline = true;
  ASSERT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 8, 10, ""), kSuccess);
  outside_.offline = false;
  // The server is at 9 and the entry at 8, so sending it would lower the player's progress. It is
  // not sent and stays in the record.
  SeedStates({{9, 0, 9, 10}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  EXPECT_TRUE(Stores().empty());
  EXPECT_EQ(OfflinePending().pending_achievement_size(), 1);
}

// What the replay settles or the backend refused leaves the record; what
// was left unanswered stays; nothing a definition forbids is sent.
TEST_F(PlayerAchievementTest, ReplaySettlesOnlyWhatTheCallAnswered) {
  // With the definitions stored offline, as after an earlier session.
  ASSERT_EQ(cache_.RequestAchievementMeta(), kSuccess);
  outside_.offline = true;
  ASSERT_EQ(impl_->MakeAchievement("a0001"), kSuccess);  // accepted
  ASSERT_EQ(impl_->MakeAchievement("a0002"), kSuccess);  // refused
  ASSERT_EQ(impl_->MakeAchievement("a0004"), kSuccess);  // answer lost
  ASSERT_EQ(impl_->MakeAchievement("gone"), kSuccess);   // no definition
  // Written straight to the store, because the Impl's own calls would never record an unlock at 3
  // of 10, nor progress on a plain achievement as in the next entry.
  ASSERT_EQ(store_.AddPendingAchievement([] {
    // A progress entry edited to claim an unlock below its limit.
    offline::SinglePendingAchievement p;
    p.set_name("p9");
    p.set_current_value(3);
    p.set_max_value(10);
    p.set_unlock_time(kNow - 5);
    return p;
  }()),
            0);
  ASSERT_EQ(store_.AddPendingAchievement([] {
    // A plain achievement recorded with progress: the wrong kind.
    offline::SinglePendingAchievement p;
    p.set_name("a0003");
    p.set_current_value(20);
    return p;
  }()),
            0);
  ASSERT_EQ(OfflinePending().pending_achievement_size(), 6);

  outside_.offline = false;
  backend_->SetPlayerAchievementSwitches(
      {.refused_id = 2, .refused_retcode = 7, .unanswered_id = 4});
  ASSERT_EQ(Download(*impl_), kSuccess);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  // Of six entries four are sent: "a0001", "a0002", "a0004" and "p9". "gone" has no definition and
  // "a0003" is of the wrong kind; both leave the record without being sent.
  ASSERT_EQ(stores[0].achievement_size(), 4);
  // The claimed unlock time is dropped because 3 is below the limit of 10, but the progress itself
  // is kept and sent.
  EXPECT_EQ(stores[0].achievement(3).ShortDebugString(),
            "achievement_id: 9 unlock_time: 0 current_process: 3 "
            "max_process: 10");
  const auto left = OfflinePending();
  ASSERT_EQ(left.pending_achievement_size(), 1);
  EXPECT_EQ(left.pending_achievement(0).name(), "a0004");
}

TEST_F(PlayerAchievementTest, AFailedReplayKeepsEveryEntry) {
  outside_.offline = true;
  ASSERT_EQ(impl_->MakeAchievement("a0001"), kSuccess);
  outside_.offline = false;
  backend_->SetPlayerAchievementSwitches({.fail_store = true});
  // The request still succeeds: a failed replay doesn't change the result of the download, and its
  // entry waits for a later one.
  ASSERT_EQ(Download(*impl_), kSuccess);
  EXPECT_EQ(Stores().size(), 1u);
  EXPECT_EQ(OfflinePending().pending_achievement_size(), 1);
  EXPECT_EQ(CallsOf("LeaderboardService.UploadLeaderboard"), 0);
}

// ---- Offline unlocks and their notice ------------------------------------

TEST_F(PlayerAchievementTest, OfflineUnlocksShowTheStoresFigures) {
  // This unlock is mirrored by the download, so the offline count starts at 1 and the two new
  // unlocks show 2 and 3.
  SeedStates({{1, kNow - 50, 1, 0}});
  ASSERT_EQ(Download(*impl_), kSuccess);
  outside_.offline = true;
  outside_.now = kNow + 9;
  EXPECT_EQ(impl_->MakeAchievement("a0002"), kSuccess);
  EXPECT_EQ(impl_->MakeAchievement("a0001"), kSuccess);  // achieved already
  EXPECT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 4, 0, ""), kSuccess);
  EXPECT_EQ(impl_->AsyncTriggerAchievementProgress("p9", 10, 0, ""), kSuccess);
  ASSERT_EQ(outside_.notices.size(), 2u);
  EXPECT_EQ(outside_.notices[0],
            "{\"achieved_count\":2,\"achieved_time\":1700000009,"
            "\"description\":\"about a0002\",\"display_name\":\"Display "
            "a0002\",\"icon_url\":\"https://icons.test/a0002.png\",\"name\":"
            "\"a0002\",\"total_count\":10}\n");
  EXPECT_NE(outside_.notices[1].find("\"achieved_count\":3"),
            std::string::npos);
  // One entry for "a0002" and one for "p9": the step to 10 joins the earlier 4 under the same
  // name, and repeating "a0001" records nothing.
  EXPECT_EQ(OfflinePending().pending_achievement_size(), 2);
  EXPECT_EQ(CallsOf("LeaderboardService.UploadLeaderboard"), 0);
}

// ---- The public object -----------------------------------------------------

TEST_F(PlayerAchievementTest, PublicObjectForwardsAndTheTaskOutlivesIt) {
  IVelkPlayerAchievement* object = new VelkPlayerAchievement(impl_);
  EXPECT_EQ(object->GetVelkID().id, kPlayer);
  EXPECT_EQ(object->GetAllAchievementsName(nullptr), kErrorInvalidParam);
  EXPECT_EQ(object->AsyncRequestAchievement("x"), kSuccess);
  object->Release();
  // With the object released and this reference gone, only the posted task still holds the Impl.
  // The event after `Drain` shows that this is enough to finish the request.
  impl_.reset();
  Drain();
  ASSERT_FALSE(outside_.events.empty());
  EXPECT_EQ(outside_.events.back()->result, kSuccess);
}

}  // namespace
}  // namespace velk
