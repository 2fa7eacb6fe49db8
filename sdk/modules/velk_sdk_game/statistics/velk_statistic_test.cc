/*
 * Checks the statistics objects from two sides: built on a null implementation, where a call has
 * to give a fixed neutral answer and leave its output arguments alone, and built on a real one
 * over the sandbox backend. The backend tests follow a player count from the call, which posts a
 * task, through running that task to the event and the QoS record it leaves. The fixture's
 * `outside_` is the shared state: tests set its offline flag and event hook before the call and
 * read its events, records and posted tasks afterwards.
 */
#include "sdk/public/velk_statistic.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "sdk/modules/velk_sdk_game/factory/untouched_outputs.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_test_support.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_player_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic_pimpl.h"

namespace velk {
namespace {

// One row of the neutral-answer table. `call` widens the method's answer to int64_t, so that
// versions, ids and results can be compared in a single loop.
struct NeutralCase {
  const char* operation;
  std::function<int64_t(IVelkPlayerStats&, IVelkGlobalStats&,
                        UntouchedOutputs&)>
      call;
  int64_t expected;
};

// Versions and ids are neutral at 0, but a method that answers a VelkResult must give 1, which is
// kFailure: 0 would read as success.
const NeutralCase kNeutralCases[] = {
    {"Player GetComponentVersion",
     [](auto& player, auto&, auto&) {
       return static_cast<int64_t>(player.GetComponentVersion());
     },
     0},
    {"Player GetVelkID",
     [](auto& player, auto&, auto&) {
       return static_cast<int64_t>(player.GetVelkID().id);
     },
     0},
    {"Player AsyncRequestStats",
     [](auto& player, auto&, auto&) {
       return int64_t{player.AsyncRequestStats("data")};
     },
     1},
    {"Player GetStatValue double",
     [](auto& player, auto&, auto& out) {
       // The pointer type picks the overload: `out.real` the double one here, `out.count` the
       // integer one in the next row.
       return int64_t{player.GetStatValue("kills", &out.real)};
     },
     1},
    {"Player GetStatValue int",
     [](auto& player, auto&, auto& out) {
       return int64_t{player.GetStatValue("kills", &out.count)};
     },
     1},
    {"Player SetStatValue double",
     [](auto& player, auto&, auto&) {
       return int64_t{player.SetStatValue("kills", 2.5)};
     },
     1},
    {"Player SetStatValue int",
     [](auto& player, auto&, auto&) {
       return int64_t{player.SetStatValue("kills", int32_t{-1})};
     },
     1},
    {"Player UpdateAverageStatValue",
     [](auto& player, auto&, auto&) {
       return int64_t{player.UpdateAverageStatValue("speed", 3.0)};
     },
     1},
    {"Player AsyncStoreStats",
     [](auto& player, auto&, auto&) {
       return int64_t{player.AsyncStoreStats("data")};
     },
     1},
    {"Player ResetAllStats",
     [](auto& player, auto&, auto&) { return int64_t{player.ResetAllStats()}; },
     1},
    {"Global GetComponentVersion",
     [](auto&, auto& global, auto&) {
       return static_cast<int64_t>(global.GetComponentVersion());
     },
     0},
    {"Global AsyncRequestGlobalStats",
     [](auto&, auto& global, auto&) {
       return int64_t{global.AsyncRequestGlobalStats("data")};
     },
     1},
    {"Global GetGlobalStatValue double",
     [](auto&, auto& global, auto& out) {
       return int64_t{global.GetGlobalStatValue("kills", &out.real)};
     },
     1},
    {"Global GetGlobalStatValue int",
     [](auto&, auto& global, auto& out) {
       // The global integer overload writes to `wide`, not to `count` as the player's does.
       return int64_t{global.GetGlobalStatValue("kills", &out.wide)};
     },
     1},
    {"Global GetGlobalStatValueHistory double",
     [](auto&, auto& global, auto& out) {
       // Two outputs are at stake in the history calls: the array and `count`.
       return int64_t{
           global.GetGlobalStatValueHistory("kills", out.reals, 3, &out.count)};
     },
     1},
    {"Global GetGlobalStatValueHistory int",
     [](auto&, auto& global, auto& out) {
       return int64_t{
           global.GetGlobalStatValueHistory("kills", out.wides, 3, &out.count)};
     },
     1},
};

TEST(StatisticObjectsTest, WithoutImplementationAnswerNeutralAndWriteNothing) {
  for (const NeutralCase& c : kNeutralCases) {
    // The typed empty pointer selects the constructor that takes an implementation; the same class
    // can also be built from a VelkID.
    VelkPlayerStats player{std::shared_ptr<VelkPlayerStats::Impl>()};
    VelkGlobalStats global{std::shared_ptr<VelkGlobalStats::Impl>()};
    UntouchedOutputs outputs;
    // Outputs are new for each row, so a stray write is reported under the method that made it.
    const std::string before = outputs.Snapshot();
    EXPECT_EQ(c.call(player, global, outputs), c.expected) << c.operation;
    EXPECT_EQ(outputs.Snapshot(), before) << c.operation;
  }
}

// Nothing is asserted: the objects come from plain `new` and Release() is their only end here, so
// a mistake shows as a crash or in a leak checker.
TEST(StatisticObjectsTest, ReleaseEndsPerCallObjects) {
  IVelkPlayerStats* player = new VelkPlayerStats(VelkID(7));
  IVelkGlobalStats* global = new VelkGlobalStats();
  player->Release();
  global->Release();
}

TEST(StatisticHelperTest, OneHelperThatAnswersNeutralWithoutImplementation) {
  EXPECT_EQ(&VelkStatsHelper::Instance(), &VelkStatsHelper::Instance());
  VelkStatsHelper helper{std::shared_ptr<VelkStatsHelper::Pimpl>()};
  EXPECT_EQ(helper.AsyncGetNumberOfPlayer("data"), kFailure);
}

class StatsHelperTest : public stats_test::StatsBackendTest {
 protected:
  // Works on the fixture's `outside_`, which the base class builds first. Pimpl derives from
  // enable_shared_from_this, so it has to be owned by a shared_ptr.
  VelkStatsHelper helper_{std::make_shared<VelkStatsHelper::Pimpl>(
      CommonInfo::Instance(), outside_.Make())};
};

TEST_F(StatsHelperTest, PlayerCountArrivesAsEvent2003) {
  struct Case {
    const char* what;
    int32_t retcode;
    bool fail_call;
    VelkResult result;
    int32_t online;
    int32_t offline;
    // Both failing rows end in 1 here although their event carries kErrorStats: the record does
    // not repeat the event's result.
    std::vector<int32_t> qos;  // without the elapsed time
  } kCases[] = {
      {"counted", 0, false, kSuccess, 150, 50, {5, 200, 0, 0}},
      // Any failure is 4000, also a transport one.
      {"backend retcode", 7, false, kErrorStats, 0, 0, {5, 200, 7, 1}},
      {"call fails", 0, true, kErrorStats, 0, 0, {5, 502, 1, 1}},
  };
  // Moves the tick by 40 as the event goes out. The 40 expected in the record below therefore
  // shows that the record is made after the event was sent.
  outside_.on_event = [this](EventBase*) { outside_.tick += 40; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::AchievementServerSeed seed;
    // The counts are seeded in the failing rows too, so the zeros expected there show that a
    // failure does not pass them on.
    seed.online_players = 150;
    seed.offline_players = 50;
    seed.player_count_retcode = c.retcode;
    backend_->SeedAchievementServer(stats_test::kGame, seed);
    if (c.fail_call) FailNextCall();
    // Success only means the request was posted. The failing rows get it as well and tell their
    // outcome in the event.
    ASSERT_EQ(helper_.AsyncGetNumberOfPlayer("count"), kSuccess);
    EXPECT_EQ(outside_.RunPosted(), 1u);
    ASSERT_FALSE(outside_.events.empty());
    const auto* event = dynamic_cast<const velk_event::NumberOfPlayerReceived*>(
        outside_.events.back().get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.result);
    EXPECT_EQ(event->online_number, c.online);
    EXPECT_EQ(event->offline_number, c.offline);
    EXPECT_EQ(event->game_id.id, stats_test::kGame);
    // The count belongs to the game, so the event names no player.
    EXPECT_EQ(event->velk_id.id, 0u);
    EXPECT_STREQ(event->user_data.c_str(), "count");
    EXPECT_EQ(LastQosWithout(4), c.qos);
    EXPECT_EQ(outside_.qos.back().int_values.back(), 40);
  }
}

// Offline is refused before the pool is reached, so a caller that gets this answer has no event to
// wait for.
TEST_F(StatsHelperTest, OfflineAnswers8AndPostsNothing) {
  outside_.offline = true;
  EXPECT_EQ(helper_.AsyncGetNumberOfPlayer("count"), kResultOfflineMode);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(CallsOf("AchievementServer.GetPlayerNumber"), 0);
}

TEST_F(StatsHelperTest, MadeObjectsAreBoundToTheirPlayer) {
  struct Case {
    uint64_t asked;
    // Asking for id 0 gives the fixture's own player; 77 is kept as asked.
    uint64_t bound;
  } kCases[] = {{0, stats_test::kPlayer}, {77, 77}};
  for (const Case& c : kCases) {
    IVelkPlayerStats* stats = helper_.CreatePlayerStats(VelkID(c.asked));
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->GetVelkID().id, c.bound) << c.asked;
    stats->Release();
  }
  IVelkGlobalStats* first = helper_.GetGlobalStats();
  IVelkGlobalStats* second = helper_.GetGlobalStats();
  ASSERT_NE(first, nullptr);
  // Compared while both are alive, since a released object's address could be handed out again.
  // Each one needs its own Release().
  EXPECT_NE(first, second);
  first->Release();
  second->Release();
}

}  // namespace
}  // namespace velk
