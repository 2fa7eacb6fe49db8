/*
 * Drives the global rates through the public object against a seeded backend. The fixture builds
 * cache, implementation and public object over the same fake surroundings; a test seeds the
 * server, runs the posted task by hand, and then checks the event, the readable list and the QoS
 * record. The cases cover ranking, paging, failures, offline mode, locking during event delivery
 * and object lifetime.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sdk/modules/velk_sdk_game/achievements/achievement_test_support.h"
#include "sdk/public/velk_achievement.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

using achievement_test::BackendTest;
using achievement_test::kGame;
using achievement_test::ManyMeta;
using achievement_test::Meta;
using Rate = VelkGlobalAchievement::Impl::Rate;

// The member order matters: `impl_` keeps a reference to `cache_`, so the cache is declared first
// and destroyed after it.
class GlobalAchievementTest : public BackendTest {
 protected:
  void Seed(sandbox::AchievementServerSeed seed) {
    backend_->SeedAchievementServer(kGame, std::move(seed));
  }
  // Requests, runs the posted task and answers the event it fired.
  const velk_event::GlobalAchievementReceived& Request() {
    EXPECT_EQ(global_.AsyncRequestAchievement("mine"), kSuccess);
    // Runs until nothing is left, which also covers work posted by a task while it ran.
    while (outside_.RunPosted() != 0) {
    }
    EXPECT_FALSE(outside_.events.empty());
    // The reference points into the recorded events, so it is good only while that event is kept
    // there.
    return static_cast<const velk_event::GlobalAchievementReceived&>(
        *outside_.events.back());
  }
  // The whole list through the public reads.
  std::vector<std::pair<std::string, double>> Rates() {
    std::vector<std::pair<std::string, double>> list;
    for (int32_t i = 0;; ++i) {
      VelkString name;
      double rate = -1;
      // The first index past the end stops the walk, so an empty list gives an empty vector.
      if (global_.GetGlobalAchievedPercentDescending(i, &name, &rate) !=
          kSuccess) {
        break;
      }
      list.emplace_back(name.c_str(), rate);
    }
    return list;
  }

  VelkAchievementMetaCache cache_{CommonInfo::Instance(), outside_.Make(),
                                  store_};
  std::shared_ptr<VelkGlobalAchievement::Impl> impl_ =
      std::make_shared<VelkGlobalAchievement::Impl>(CommonInfo::Instance(),
                                                    outside_.Make(), cache_);
  VelkGlobalAchievement global_{impl_};
};

// There are 200 players in all: 250 unlocks are capped to 1.0, 50 give 0.25, 10 give 0.05 and 0
// gives 0.0. Id 99 has no definition and is dropped, while ids 1 and 5 were not reported and join
// at the end, which makes six.
TEST_F(GlobalAchievementTest, RatesHighestFirstWithUnreportedOnesAfter) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "one"),  Meta(2, "two"),  Meta(3, "three"),
               Meta(4, "four"), Meta(5, "five"), Meta(6, "six")};
  // Reply order: 4, 2, 6, 3, 99 (no definition).
  seed.achieved = {{4, 10}, {2, 50}, {6, 0}, {3, 250}, {99, 7}};
  seed.online_players = 150;
  seed.offline_players = 50;
  Seed(seed);
  const auto& event = Request();
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(event.count, 6);
  EXPECT_EQ(event.game_id.id, kGame);
  EXPECT_STREQ(event.user_data.c_str(), "mine");
  EXPECT_EQ(Rates(), (std::vector<std::pair<std::string, double>>{
                         {"three", 1.0},  // more unlocks than players
                         {"two", 0.25},
                         {"four", 0.05},
                         {"six", 0.0},  // reported, rate 0
                         {"one", 0.0},  // unreported, in id order
                         {"five", 0.0}}));
  double rate = -1;
  EXPECT_EQ(global_.GetGlobalAchievedPercent("two", &rate), kSuccess);
  EXPECT_EQ(rate, 0.25);

  // Both sides of the range: with six rates, 5 is the last valid index.
  struct Case {
    int32_t index;
    VelkResult result;
  } kCases[] = {{-1, kErrorAchievementOutofRange},
                {6, kErrorAchievementOutofRange},
                {5, kSuccess}};
  for (const Case& c : kCases) {
    VelkString name;
    EXPECT_EQ(global_.GetGlobalAchievedPercentDescending(c.index, &name, &rate),
              c.result)
        << c.index;
  }
  EXPECT_EQ(global_.GetGlobalAchievedPercent("nobody", &rate), kFailure);
  EXPECT_EQ(global_.GetGlobalAchievedPercent("two", nullptr),
            kErrorInvalidParam);
  VelkString name;
  EXPECT_EQ(global_.GetGlobalAchievedPercentDescending(0, nullptr, &rate),
            kErrorInvalidParam);
  EXPECT_EQ(global_.GetGlobalAchievedPercentDescending(0, &name, nullptr),
            kErrorInvalidParam);

  ASSERT_FALSE(outside_.qos.empty());
  const ::velk::qos::QosRecord& qos = outside_.qos.back();
  EXPECT_EQ(qos.qos_id, 19607);
  ASSERT_EQ(qos.int_values.size(), 6u);
  // The sixth value is elapsed time and varies, so only five are compared. The last of them is 5
  // because id 99 counts as received although it is not listed.
  EXPECT_EQ((std::vector<int32_t>(qos.int_values.begin(),
                                  qos.int_values.begin() + 5)),
            (std::vector<int32_t>{4, 200, 0, 0, 5}));
}

// Three unlocks but no players: the rate is 0.0 instead of a division by zero. "two" still comes
// before "one", since reported entries go in first and the sort keeps ties in order.
TEST_F(GlobalAchievementTest, NoPlayersGiveRateZero) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "one"), Meta(2, "two")};
  seed.achieved = {{2, 3}};
  Seed(seed);
  const auto& event = Request();
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(Rates(), (std::vector<std::pair<std::string, double>>{
                         {"two", 0.0}, {"one", 0.0}}));
}

// Exactly one full page of 300, the edge at which the loop cannot yet know that it is done.
TEST_F(GlobalAchievementTest, ReadsEveryPageOfUnlockCounts) {
  sandbox::AchievementServerSeed seed;
  seed.meta = ManyMeta(300);
  for (uint32_t id = 1; id <= 300; ++id) seed.achieved.push_back({id, id});
  seed.online_players = 600;
  Seed(seed);
  const auto& event = Request();
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(event.count, 300);
  // The second call starts at 300 and returns nothing, which ends the loop.
  EXPECT_EQ(CallsOf("AchievementServer.GetGlobalAchievedNumber"), 2);
  VelkString name;
  double rate = 0;
  ASSERT_EQ(global_.GetGlobalAchievedPercentDescending(0, &name, &rate),
            kSuccess);
  EXPECT_STREQ(name.c_str(), "a0300");
  // Id 300 has 300 unlocks among 600 players.
  EXPECT_EQ(rate, 0.5);
  // The empty second page added nothing to the number received.
  EXPECT_EQ(outside_.qos.back().int_values[4], 300);
}

// One good request first leaves "one" at 1 of 2, or 0.5. Each case then spoils a copy of that seed
// and must leave the same list readable.
TEST_F(GlobalAchievementTest, FailuresKeepTheListAndReportTheirPath) {
  sandbox::AchievementServerSeed good;
  good.meta = {Meta(1, "one")};
  good.achieved = {{1, 1}};
  good.online_players = 2;
  Seed(good);
  ASSERT_EQ(Request().result, kSuccess);

  struct Case {
    const char* what;
    // Changes one setting of the good seed, so each case fails at a single known step.
    std::function<void(sandbox::AchievementServerSeed&)> spoil;
    VelkResult result;
    std::vector<int32_t> qos;  // without the elapsed time
  } kCases[] = {
      {"page fails",
       [](auto& s) { s.fail_achieved_page = 0; },
       kErrorNetworkError,
       {4, 200, 1, 5, 0}},
      {"page retcode",
       [](auto& s) { s.achieved_retcode = 5000; },
       kErrorAchievement,
       {4, 200, 5000, 5000, 0}},
      {"count query retcode",
       [](auto& s) { s.player_count_retcode = 5000; },
       kErrorAchievement,
       {4, 200, 5000, 5000, 1}},
  };
  // In the first case the third value stays 1 because no page answered. In the second it is the
  // page's retcode, with nothing received. In the third it comes from the player count query,
  // after one entry had arrived.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::AchievementServerSeed seed = good;
    c.spoil(seed);
    Seed(seed);
    const auto& event = Request();
    EXPECT_EQ(event.result, c.result);
    // A failed request reports a count of 0 even though the old list is still there.
    EXPECT_EQ(event.count, 0);
    EXPECT_EQ(Rates(),
              (std::vector<std::pair<std::string, double>>{{"one", 0.5}}));
    const ::velk::qos::QosRecord& qos = outside_.qos.back();
    ASSERT_EQ(qos.int_values.size(), 6u);
    EXPECT_EQ(std::vector<int32_t>(qos.int_values.begin(),
                                   qos.int_values.begin() + 5),
              c.qos);
  }
}

// With no definitions there are no names to list, so the request ends before the first page.
TEST_F(GlobalAchievementTest, FailedDefinitionsFailTheRequest) {
  sandbox::AchievementServerSeed seed;
  seed.meta_retcode = 9;
  Seed(seed);
  const auto& event = Request();
  EXPECT_EQ(event.result, kErrorAchievement);
  EXPECT_EQ(CallsOf("AchievementServer.GetGlobalAchievedNumber"), 0);
  // The status path: no page call was made.
  EXPECT_EQ(std::vector<int32_t>(outside_.qos.back().int_values.begin(),
                                 outside_.qos.back().int_values.begin() + 5),
            (std::vector<int32_t>{4, 1, 1, 5000, 0}));
}

// The two reads differ on an empty list: by name it is a plain failure, by rank an index out of
// range.
TEST_F(GlobalAchievementTest, BeforeASuccessNothingIsThere) {
  double rate = -1;
  VelkString name;
  EXPECT_EQ(global_.GetGlobalAchievedPercent("one", &rate), kFailure);
  EXPECT_EQ(global_.GetGlobalAchievedPercentDescending(0, &name, &rate),
            kErrorAchievementOutofRange);
}

// The output pointers are valid here because the null check comes before the offline check and
// would answer first.
TEST_F(GlobalAchievementTest, OfflineAnswersEightAndPostsNothing) {
  outside_.offline = true;
  double rate = 0;
  VelkString name;
  EXPECT_EQ(global_.AsyncRequestAchievement("x"), kResultOfflineMode);
  EXPECT_EQ(global_.GetGlobalAchievedPercent("one", &rate), kResultOfflineMode);
  EXPECT_EQ(global_.GetGlobalAchievedPercentDescending(0, &name, &rate),
            kResultOfflineMode);
  // The request is refused up front, so no event would follow.
  EXPECT_EQ(outside_.PostedCount(), 0u);
}

// A handler that reads the rates while the event is delivered, on another
// thread as a game's frame would, returns.
TEST_F(GlobalAchievementTest, HandlerReadingRatesDuringDeliveryReturns) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "one")};
  seed.achieved = {{1, 1}};
  seed.online_players = 4;
  Seed(seed);
  double seen = -1;
  outside_.on_event = [&](EventBase*) {
    std::thread reader([&] {
      VelkString name;
      global_.GetGlobalAchievedPercentDescending(0, &name, &seen);
    });
    // The handler waits for the reader. If the worker held `lock_` while firing the event, the
    // reader would block on it and the test would hang.
    reader.join();
  };
  EXPECT_EQ(Request().result, kSuccess);
  // 1 unlock among 4 players: the new list is already in place when the event goes out.
  EXPECT_EQ(seen, 0.25);
}

// The task holds the implementation: releasing the object before it runs
// is safe.
TEST_F(GlobalAchievementTest, TaskOutlivesTheReleasedObject) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "one")};
  Seed(seed);
  // Made with new because Release() deletes it, and given an Impl that no one else holds, so after
  // the release only the task keeps it alive.
  auto* object =
      new VelkGlobalAchievement(std::make_shared<VelkGlobalAchievement::Impl>(
          CommonInfo::Instance(), outside_.Make(), cache_));
  EXPECT_EQ(object->AsyncRequestAchievement("x"), kSuccess);
  object->Release();
  // Exactly one task was waiting, and it still completes and fires its event.
  EXPECT_EQ(outside_.RunPosted(), 1u);
  ASSERT_EQ(outside_.events.size(), 1u);
  EXPECT_EQ(outside_.events[0]->result, kSuccess);
}

}  // namespace
}  // namespace velk
