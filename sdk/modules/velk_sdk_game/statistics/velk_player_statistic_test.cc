/*
 * Exercises one player's statistics object against a seeded backend. Writes and reads go straight
 * to the object, while requests and stores only post a task that runs at RunAll, so a test can
 * write, fail a call or release the object in between. Tests then compare three outputs: the fired
 * event, the messages the backend received and the QoS record. The fixture's `seed_` describes the
 * backend, and a change to it counts once it is passed to Seed again.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_player_statistic.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/modules/velk_sdk_game/statistics/stats_test_support.h"
#include "sdk/public/velk_statistic.h"

namespace velk {
namespace {

using stats_test::Def;
using stats_test::kAvg;
using stats_test::kFloat;
using stats_test::kInt;
using stats_test::kPlayer;
using stats_test::ManyDefs;

// Any id other than kPlayer: writes through it must be refused, and its stored values must not
// show up in kPlayer's reads.
constexpr uint64_t kOtherPlayer = 77;

sandbox::SeededStatValue IntValue(uint32_t id, int64_t value) {
  sandbox::SeededStatValue v;
  v.stats_id = id;
  v.type = kInt;
  v.int_value = value;
  return v;
}

// Ties a player object to the seeded backend with six definitions, among them two averages and one
// type that cannot be read. The object is built as a member, so it exists before SetUp seeds the
// backend. The helpers Store and Request run a whole round and hand back its event.
class PlayerStatsTest : public stats_test::StatsBackendTest {
 protected:
  void SetUp() override {
    StatsBackendTest::SetUp();
    // The last number of an average is its window: "speed" keeps 2 samples and "lap" keeps 3. The
    // default of "big" lies above 2147483647, so it cannot be read as int32_t.
    seed_.meta = {Def(1, "kills", kInt, 7),
                  Def(2, "accuracy", kFloat, 7),
                  Def(3, "speed", kAvg, 0, 2),
                  Def(4, "lap", kAvg, 0, 3),
                  Def(5, "big", kInt, int64_t{5000000000}),
                  Def(6, "custom", 4)};
    Seed(seed_);
  }

  // The implementation has to live in a shared_ptr, since it derives from enable_shared_from_this.
  // The player is set afterwards, as the public constructor does.
  std::shared_ptr<VelkPlayerStats::Impl> MakeImpl(uint64_t player) {
    auto impl = std::make_shared<VelkPlayerStats::Impl>(
        CommonInfo::Instance(), outside_.Make(), cache_);
    impl->velk_id = player;
    return impl;
  }

  // Stores, runs the task and answers the event it fired.
  const EventBase& Store() {
    // Counting first proves that the run fired exactly one event. A caller must have a write
    // pending: a store with nothing to send succeeds without a task or an event, and the count
    // check would fail.
    const size_t events = outside_.events.size();
    EXPECT_EQ(player_.AsyncStoreStats("stored"), kSuccess);
    RunAll();
    EXPECT_EQ(outside_.events.size(), events + 1);
    return *outside_.events.back();
  }
  const EventBase& Request() {
    // Unlike Store this needs no earlier write, because a request posts its task whether or not
    // values are pending.
    const size_t events = outside_.events.size();
    EXPECT_EQ(player_.AsyncRequestStats("asked"), kSuccess);
    RunAll();
    EXPECT_EQ(outside_.events.size(), events + 1);
    return *outside_.events.back();
  }
  // The statistics of the latest store the backend received.
  std::vector<Stats> LastStored() {
    auto sent = Sent<StoreStatsRequest>("AchievementServer.StoreStats");
    if (sent.empty()) return {};
    return {sent.back().stats().begin(), sent.back().stats().end()};
  }
  int32_t ReadInt(const char* name) {
    // A refused read leaves its output alone, so this unlikely value would show up in the caller's
    // comparison instead of a plausible 0.
    int32_t value = -12345;
    EXPECT_EQ(player_.GetStatValue(name, &value), kSuccess) << name;
    return value;
  }
  double ReadDouble(const char* name) {
    double value = -12345;
    EXPECT_EQ(player_.GetStatValue(name, &value), kSuccess) << name;
    return value;
  }

  // The order matters: `player_` is initialized from `impl_`, so `impl_` has to be declared before
  // it.
  sandbox::StatsServerSeed seed_;
  std::shared_ptr<VelkPlayerStats::Impl> impl_ = MakeImpl(kPlayer);
  VelkPlayerStats player_{impl_};
};

TEST_F(PlayerStatsTest, ReadsBeforeAnyFetchAnswerDefaultsAndCheckTypes) {
  // Only the definitions are fetched, no values, so successful reads below can come from nothing
  // but the defaults.
  ASSERT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  struct Case {
    const char* name;
    bool as_int;
    VelkResult result;
    double value;  // when read
  } kCases[] = {
      {"kills", true, kSuccess, 7},
      {"accuracy", false, kSuccess, 7.0},
      {"speed", false, kSuccess, 0},  // no default for an average
      {"accuracy", true, kErrorInvalidParam, 0},
      {"kills", false, kErrorInvalidParam, 0},
      {"speed", true, kErrorInvalidParam, 0},
      {"custom", false, kErrorInvalidParam, 0},
      {"nothing", true, kErrorInvalidParam, 0},
      // 5000000000 does not fit the 32-bit read: no cut value.
      {"big", true, kErrorInvalidParam, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.as_int ? " int" : " double"));
    if (c.as_int) {
      int32_t value = -1;
      EXPECT_EQ(player_.GetStatValue(c.name, &value), c.result);
      // The output is checked after refusals too: it must still hold -1, which proves that a
      // failed read writes nothing.
      EXPECT_EQ(value, c.result == kSuccess ? c.value : -1);
    } else {
      double value = -1;
      EXPECT_EQ(player_.GetStatValue(c.name, &value), c.result);
      EXPECT_EQ(value, c.result == kSuccess ? c.value : -1);
    }
  }
  // A bare nullptr would fit both the int32_t and the double overload, so the cast picks one.
  EXPECT_EQ(player_.GetStatValue("kills", static_cast<int32_t*>(nullptr)),
            kErrorInvalidParam);
  EXPECT_EQ(player_.GetStatValue("accuracy", static_cast<double*>(nullptr)),
            kErrorInvalidParam);
  // The definition of "kills" is already cached, yet offline mode still refuses the read.
  outside_.offline = true;
  int32_t value = 0;
  EXPECT_EQ(player_.GetStatValue("kills", &value), kResultOfflineMode);
}

// Runs refused writes, stores and requests through one table, then shows that none of them left
// anything behind. The first case is both offline and for another player and expects the
// other-player code, which pins the order of the two checks: ownership first, then offline.
TEST_F(PlayerStatsTest, WritesAreRefusedForOthersOfflineAndOnWrongTypes) {
  VelkPlayerStats other{MakeImpl(kOtherPlayer)};
  struct Case {
    const char* what;
    IVelkPlayerStats* target;
    bool offline;
    std::function<VelkResult(IVelkPlayerStats&)> write;
    VelkResult result;
  } kCases[] = {
      {"other int, offline", &other, true,
       [](auto& p) { return p.SetStatValue("kills", int32_t{1}); },
       kErrorStatsDontSetOtherPlayerStat},
      {"other double", &other, false,
       [](auto& p) { return p.SetStatValue("accuracy", 1.0); },
       kErrorStatsDontSetOtherPlayerStat},
      {"other average", &other, false,
       [](auto& p) { return p.UpdateAverageStatValue("speed", 1.0); },
       kErrorStatsDontSetOtherPlayerStat},
      {"other reset", &other, false, [](auto& p) { return p.ResetAllStats(); },
       kErrorStatsDontSetOtherPlayerStat},
      {"mine offline", &player_, true,
       [](auto& p) { return p.SetStatValue("kills", int32_t{1}); },
       stats_test::kOffline},
      {"reset offline", &player_, true,
       [](auto& p) { return p.ResetAllStats(); }, stats_test::kOffline},
      {"store offline", &player_, true,
       [](auto& p) { return p.AsyncStoreStats("x"); }, stats_test::kOffline},
      {"request offline", &player_, true,
       [](auto& p) { return p.AsyncRequestStats("x"); }, stats_test::kOffline},
      {"unknown name", &player_, false,
       [](auto& p) { return p.SetStatValue("nothing", int32_t{1}); },
       kErrorInvalidParam},
      {"int into FLOAT", &player_, false,
       [](auto& p) { return p.SetStatValue("accuracy", int32_t{1}); },
       kErrorInvalidParam},
      {"double into INT", &player_, false,
       [](auto& p) { return p.SetStatValue("kills", 1.0); },
       kErrorInvalidParam},
      {"sample into INT", &player_, false,
       [](auto& p) { return p.UpdateAverageStatValue("kills", 1.0); },
       kErrorInvalidParam},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    outside_.offline = c.offline;
    EXPECT_EQ(c.write(*c.target), c.result);
  }
  outside_.offline = false;
  // Refusals happen in the calling thread, before a task is posted, so the refused store and
  // request leave the pool empty.
  EXPECT_EQ(outside_.PostedCount(), 0u);
  // Nothing failed was kept: there is nothing to store.
  EXPECT_EQ(player_.AsyncStoreStats("x"), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_TRUE(outside_.events.empty());
}

// The backend does answer here, with retcode 4, but a write reports any such failure to get its
// definition as the network error. A request in the same position reports kErrorStats instead.
TEST_F(PlayerStatsTest, AFailedDefinitionsDownloadFailsTheWriteWith5) {
  seed_.meta_retcode = 4;
  Seed(seed_);
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{1}), kErrorNetworkError);
  EXPECT_EQ(player_.UpdateAverageStatValue("speed", 1.0), kErrorNetworkError);
}

TEST_F(PlayerStatsTest, StoreSendsTheWrittenValuesAndKeepsWhatCameBack) {
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{-1}), kSuccess);
  EXPECT_EQ(player_.SetStatValue("accuracy", 2.25), kSuccess);
  EXPECT_EQ(ReadInt("kills"), -1);
  // Moves the clock by 25 while the event is being delivered. The elapsed field checked below must
  // be 25, so the time has to be taken after the event was fired.
  outside_.on_event = [this](EventBase*) { outside_.tick += 25; };
  const EventBase& event = Store();
  EXPECT_EQ(event.get_event_id(), 2002);
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(event.velk_id.id, kPlayer);
  EXPECT_EQ(event.game_id.id, stats_test::kGame);
  EXPECT_STREQ(event.user_data.c_str(), "stored");

  auto sent = Sent<StoreStatsRequest>("AchievementServer.StoreStats");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].velkid(), kPlayer);
  EXPECT_EQ(sent[0].gameid(), stats_test::kGame);
  EXPECT_FALSE(sent[0].stamp().session_id().guid().empty());
  ASSERT_EQ(sent[0].stats_size(), 2);  // in name order
  EXPECT_EQ(sent[0].stats(0).stats_id(), 2u);
  EXPECT_EQ(sent[0].stats(0).value().type(), kFloat);
  EXPECT_EQ(sent[0].stats(0).value().float_value(), 2.25);
  EXPECT_EQ(sent[0].stats(1).stats_id(), 1u);
  EXPECT_EQ(sent[0].stats(1).value().type(), kInt);
  EXPECT_TRUE(sent[0].stats(1).value().has_int_value());
  EXPECT_EQ(sent[0].stats(1).value().int_value(), -1);  // as int64
  auto stored = backend_->StoredStats(stats_test::kGame, kPlayer);
  ASSERT_EQ(stored.size(), 2u);
  // Field 5 is the elapsed time, so it is left out of this comparison and checked on the next
  // line.
  EXPECT_EQ(LastQosWithout(5), (std::vector<int32_t>{2, 200, 0, 0, 2}));
  EXPECT_EQ(outside_.qos.back().int_values[5], 25);

  // Stored: nothing waits any more.
  const size_t events = outside_.events.size();
  EXPECT_EQ(player_.AsyncStoreStats("again"), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(outside_.events.size(), events);
}

TEST_F(PlayerStatsTest, AveragesKeepTheirWindowAcrossStores) {
  // With a window of 2 the third sample pushes out the first: [1, 2, 3] becomes [2, 3], whose mean
  // is 2.5. The store below sends the two kept samples, not all three.
  for (double sample : {1.0, 2.0, 3.0}) {
    EXPECT_EQ(player_.UpdateAverageStatValue("speed", sample), kSuccess);
  }
  EXPECT_EQ(ReadDouble("speed"), 2.5);
  ASSERT_EQ(Store().result, kSuccess);
  std::vector<Stats> sent = LastStored();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value().type(), kAvg);
  EXPECT_EQ(std::vector<double>(sent[0].value().avg_value().begin(),
                                sent[0].value().avg_value().end()),
            (std::vector<double>{2, 3}));

  // The backend already holds a sample of "lap" (window 3): it answers the
  // kept list [9, 1, 2], which becomes ours, not [1, 2, 9, 1, 2].
  seed_.values = {{kPlayer, {}}};
  seed_.values[0].second.stats_id = 4;
  seed_.values[0].second.type = kAvg;
  seed_.values[0].second.avg_values = {9};
  Seed(seed_);
  EXPECT_EQ(player_.UpdateAverageStatValue("lap", 1), kSuccess);
  EXPECT_EQ(player_.UpdateAverageStatValue("lap", 2), kSuccess);
  // The 9 held by the backend has not been fetched, so the mean covers [1, 2] alone. After the
  // store the answered list [9, 1, 2] gives 12 / 3 = 4.
  EXPECT_EQ(ReadDouble("lap"), 1.5);
  ASSERT_EQ(Store().result, kSuccess);
  EXPECT_EQ(ReadDouble("lap"), 4.0);
  EXPECT_EQ(player_.UpdateAverageStatValue("lap", 3), kSuccess);
  EXPECT_EQ(ReadDouble("lap"), 2.0);  // [1, 2, 3]
  ASSERT_EQ(Store().result, kSuccess);
  // One new sample was added since the last store, but the whole window is sent, as the backend's
  // earlier answer left it plus the 3.
  sent = LastStored();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::vector<double>(sent[0].value().avg_value().begin(),
                                sent[0].value().avg_value().end()),
            (std::vector<double>{1, 2, 3}));
}

// The first store leaves with kills 1 and accuracy 1.5, and kills 2 is written before its task
// runs. When the call fails, accuracy goes back to pending, but the old kills must not replace the
// newer 2. The second store therefore sends 1.5 and 2.
TEST_F(PlayerStatsTest, AFailedStoreKeepsItsValuesPendingUnlessRewritten) {
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{1}), kSuccess);
  EXPECT_EQ(player_.SetStatValue("accuracy", 1.5), kSuccess);
  EXPECT_EQ(player_.AsyncStoreStats("first"), kSuccess);
  // Written again while the store is on its way.
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{2}), kSuccess);
  // The writes above have already brought in the definitions, so the next backend call is the
  // store itself.
  FailNextCall();
  RunAll();
  ASSERT_EQ(outside_.events.size(), 1u);
  EXPECT_EQ(outside_.events.back()->result, kErrorNetworkError);
  // Without an answer there is no retcode to report, and this field holds 1 instead.
  EXPECT_EQ(LastQosWithout(5)[2], 1);

  ASSERT_EQ(Store().result, kSuccess);
  std::vector<Stats> sent = LastStored();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].stats_id(), 2u);
  EXPECT_EQ(sent[0].value().float_value(), 1.5);
  EXPECT_EQ(sent[1].stats_id(), 1u);
  EXPECT_EQ(sent[1].value().int_value(), 2);
}

TEST_F(PlayerStatsTest, AStoreWithFailedResultsReports4000AndKeepsThem) {
  // Three outcomes in one store: "kills" is answered with a failure, "accuracy" gets no answer and
  // "speed" succeeds. One bad result is enough to fail the event, but only the two unsuccessful
  // values go back to pending.
  seed_.failing_store_id = 1;     // "kills"
  seed_.unanswered_store_id = 2;  // "accuracy"
  Seed(seed_);
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{4}), kSuccess);
  EXPECT_EQ(player_.SetStatValue("accuracy", 0.5), kSuccess);
  EXPECT_EQ(player_.UpdateAverageStatValue("speed", 8), kSuccess);
  EXPECT_EQ(Store().result, kErrorStats);

  // No definition has id 0, so 0 switches both failures off.
  seed_.failing_store_id = 0;
  seed_.unanswered_store_id = 0;
  Seed(seed_);
  ASSERT_EQ(Store().result, kSuccess);
  std::vector<Stats> sent = LastStored();
  ASSERT_EQ(sent.size(), 2u);  // "speed" was stored
  EXPECT_EQ(sent[0].stats_id(), 2u);
  EXPECT_EQ(sent[1].stats_id(), 1u);
  EXPECT_EQ(ReadInt("kills"), 4);
}

TEST_F(PlayerStatsTest, RequestReadsEveryPageAndSkipsUndefinedIds) {
  seed_.meta = ManyDefs(300);
  seed_.values.clear();
  // Id 1 is left out so that its read falls back to the default. The 299 values here and the
  // undefined id 999 make 300 rows for this player.
  for (uint32_t id = 2; id <= 300; ++id) {
    seed_.values.push_back({kPlayer, IntValue(id, id * 10)});
  }
  seed_.values.push_back({kPlayer, IntValue(999, 5)});  // no definition
  // Shares id 1 with the value missing above: if rows of other players were taken in, "s0001"
  // would read 77 instead of 0.
  seed_.values.push_back({kOtherPlayer, IntValue(1, 77)});
  Seed(seed_);
  const EventBase& event = Request();
  EXPECT_EQ(event.get_event_id(), 2001);
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(event.velk_id.id, kPlayer);
  EXPECT_STREQ(event.user_data.c_str(), "asked");
  std::vector<uint32_t> starts;
  for (const GetStatsRequest& r :
       Sent<GetStatsRequest>("AchievementServer.GetStats")) {
    // GetStats messages without a stats_req do not ask for values, so they are not counted as
    // pages.
    if (!r.has_stats_req()) continue;
    EXPECT_EQ(r.stats_req().velkid(), kPlayer);
    EXPECT_EQ(r.stats_req().limit(), 300u);
    starts.push_back(r.stats_req().start_id());
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 300}));
  EXPECT_EQ(ReadInt("s0002"), 20);
  EXPECT_EQ(ReadInt("s0300"), 3000);
  EXPECT_EQ(ReadInt("s0001"), 0);  // not stored: the default
  EXPECT_EQ(LastQosWithout(5),
            (std::vector<int32_t>{3, 200, 0, 0, 300,
                                  static_cast<int32_t>(kPlayer), 0}));
}

// Shows that read values and pending writes are kept apart. The request replaces the visible 5
// with the backend's 40, yet the waiting 5 survives and is what the next store sends.
TEST_F(PlayerStatsTest, RequestShowsBackendValuesButKeepsPendingWrites) {
  seed_.values = {{kPlayer, IntValue(1, 40)}};
  Seed(seed_);
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{5}), kSuccess);
  ASSERT_EQ(Request().result, kSuccess);
  EXPECT_EQ(ReadInt("kills"), 40);
  ASSERT_EQ(Store().result, kSuccess);
  ASSERT_EQ(LastStored().size(), 1u);
  EXPECT_EQ(LastStored()[0].value().int_value(), 5);
}

TEST_F(PlayerStatsTest, AFailedRequestKeepsTheValues) {
  seed_.meta = ManyDefs(300);
  for (uint32_t id = 1; id <= 300; ++id) {
    seed_.values.push_back({kPlayer, IntValue(id, id)});
  }
  Seed(seed_);
  ASSERT_EQ(Request().result, kSuccess);
  struct Case {
    const char* what;
    std::function<void(sandbox::StatsServerSeed&)> spoil;
    VelkResult result;
  } kCases[] = {
      {"second page fails", [](auto& s) { s.fail_values_page = 1; },
       kErrorNetworkError},
      {"backend retcode", [](auto& s) { s.values_retcode = 3; }, kErrorStats},
  };
  // The first request left each value equal to its id. Now the backend offers 1000 everywhere, so
  // a read of 7 afterwards proves that nothing was applied. In the first case page one arrives
  // before page two fails, so pages must be gathered and applied only when all have come.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::StatsServerSeed seed = seed_;
    for (auto& [player, value] : seed.values) value.int_value = 1000;
    c.spoil(seed);
    Seed(seed);
    EXPECT_EQ(Request().result, c.result);
    EXPECT_EQ(ReadInt("s0007"), 7);
    EXPECT_EQ(LastQosWithout(5)[3], c.result);
  }
}

// A request needs the definitions first. When their download fails, the event still fires with
// that failure, and no values are asked for.
TEST_F(PlayerStatsTest, RequestWithoutDefinitionsAnswersTheirCode) {
  seed_.meta_retcode = 2;
  Seed(seed_);
  const EventBase& event = Request();
  EXPECT_EQ(event.result, kErrorStats);
  int stats_requests = 0;
  for (const GetStatsRequest& r :
       Sent<GetStatsRequest>("AchievementServer.GetStats")) {
    stats_requests += r.has_stats_req();
  }
  EXPECT_EQ(stats_requests, 0);
  // The only QoS record is the definitions download's.
  ASSERT_EQ(outside_.qos.size(), 1u);
  EXPECT_EQ(outside_.qos[0].int_values[0], 1);
}

TEST_F(PlayerStatsTest, ResetEmptiesValuesAndPendingWhenConfirmed) {
  // Leaves 3 stored and 4 both visible and pending, so the failed resets below can show that the
  // local state is kept.
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{3}), kSuccess);
  ASSERT_EQ(Store().result, kSuccess);
  EXPECT_EQ(player_.SetStatValue("kills", int32_t{4}), kSuccess);

  struct Case {
    const char* what;
    bool unconfirmed;
    bool fail_call;
    VelkResult result;
  } kCases[] = {
      {"unconfirmed", true, false, kFailure},
      {"call fails", false, true, kErrorNetworkError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    seed_.reset_unconfirmed = c.unconfirmed;
    Seed(seed_);
    if (c.fail_call) FailNextCall();
    // The reset calls the backend before it returns, so the result comes straight back, with no
    // task to run and no event to wait for.
    EXPECT_EQ(player_.ResetAllStats(), c.result);
    EXPECT_EQ(ReadInt("kills"), 4);
  }

  seed_.reset_unconfirmed = false;
  // Gives the backend a value to lose; otherwise the final check for an empty store could pass
  // without any reset there.
  seed_.values = {{kPlayer, IntValue(1, 3)}};
  Seed(seed_);
  EXPECT_EQ(player_.ResetAllStats(), kSuccess);
  auto sent = Sent<ResetStatsRequest>("AchievementServer.ResetStats");
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().need_to_reset_stats());
  EXPECT_FALSE(sent.back().has_need_to_reset_achievement());
  EXPECT_EQ(sent.back().velkid(), kPlayer);
  EXPECT_EQ(ReadInt("kills"), 7);  // the default again
  // The pending 4 must be gone as well: had it stayed, this store would post a task and bring the
  // old value back.
  EXPECT_EQ(player_.AsyncStoreStats("x"), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_TRUE(backend_->StoredStats(stats_test::kGame, kPlayer).empty());
}

TEST_F(PlayerStatsTest, APendingTaskOutlivesTheReleasedObject) {
  auto impl = MakeImpl(kPlayer);
  std::weak_ptr<VelkPlayerStats::Impl> watch = impl;
  // Allocated with new because Release deletes the object. The pointer is moved in, so the test
  // keeps only the weak reference and does not itself prolong the implementation's life.
  auto* object = new VelkPlayerStats(std::move(impl));
  EXPECT_EQ(object->GetVelkID().id, kPlayer);
  EXPECT_EQ(object->AsyncRequestStats("late"), kSuccess);
  object->Release();
  // The posted task now holds the implementation. Once it has run, the last reference goes and the
  // weak pointer expires.
  EXPECT_FALSE(watch.expired());
  RunAll();
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(outside_.events.size(), 1u);
  EXPECT_STREQ(outside_.events[0]->user_data.c_str(), "late");
}

}  // namespace
}  // namespace velk
