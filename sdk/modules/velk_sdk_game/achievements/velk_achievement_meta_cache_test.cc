/*
 * Runs the cache against a sandbox backend with a hand-moved clock, a queue of posted tasks that
 * runs on request, and captured QoS records. Most tests seed definitions, download them and
 * compare what the look-ups, the recorded requests or the offline store then hold. Background
 * refreshes happen when a test calls RunPosted, which lets it look at the cache between the
 * posting and the download.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk_game/achievements/achievement_test_support.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

using achievement_test::BackendTest;
using achievement_test::kGame;
using achievement_test::ManyMeta;
using achievement_test::Meta;

class MetaCacheTest : public BackendTest {
 protected:
  // Takes the seed by value, so a test can go on changing its own and hand it in again.
  void Seed(sandbox::AchievementServerSeed seed) {
    backend_->SeedAchievementServer(kGame, std::move(seed));
  }
  // The start ids of the definition pages the backend was asked for.
  std::vector<uint32_t> PageStarts() {
    std::vector<uint32_t> starts;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "AchievementServer.GetStats") continue;
      GetStatsRequest request;
      // Each recorded request is checked as it is read, so a test that compares page starts also
      // covers the game id, the limit, the session GUID and that no other part of the request was
      // filled.
      EXPECT_TRUE(request.ParseFromString(call.body));
      EXPECT_EQ(request.achievement_meta_req().gameid(), kGame);
      EXPECT_EQ(request.achievement_meta_req().limit(), 300u);
      EXPECT_FALSE(request.stamp().session_id().guid().empty());
      EXPECT_FALSE(request.has_language());
      EXPECT_FALSE(request.has_achievement_req());
      starts.push_back(request.achievement_meta_req().start_id());
    }
    return starts;
  }
};

// A cache over the test's backend, clock and offline store.
#define MAKE_CACHE(name) \
  VelkAchievementMetaCache name(CommonInfo::Instance(), outside_.Make(), store_)

// A full page does not say whether more follows, so 300 definitions take a second request from id
// 300, which comes back empty and ends the download. 299 end it on the first page, and 600 need
// three requests.
TEST_F(MetaCacheTest, DownloadsInPagesOfThreeHundred) {
  struct Case {
    int definitions;
    std::vector<uint32_t> starts;
  } kCases[] = {
      {0, {0}},        {299, {0}},           {300, {0, 300}},
      {301, {0, 300}}, {600, {0, 300, 600}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.definitions);
    // The backend and its call list serve every case, so earlier requests must go first.
    backend_->ClearRequests();
    sandbox::AchievementServerSeed seed;
    seed.meta = ManyMeta(c.definitions);
    Seed(seed);
    // A new cache per case: one that had loaded already would be fresh and ask for nothing.
    MAKE_CACHE(cache);
    ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);
    EXPECT_EQ(PageStarts(), c.starts);
    EXPECT_EQ(cache.GetAchievementMetaCount(),
              static_cast<uint32_t>(c.definitions));
  }
}

// Id 3 and then id 9 arrive as "twice". The entry is replaced by the later one, so four
// definitions give a count of 3, while the list of names by id still holds both ids.
TEST_F(MetaCacheTest, LaterDefinitionOfANameWinsAndBothIdsLeadToIt) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(7, "zeta"), Meta(3, "twice"), Meta(5, "alpha"),
               Meta(9, "twice")};
  seed.meta[1].description = "first";
  seed.meta[3].description = "second";
  seed.meta[3].process = true;
  seed.meta[3].has_unlock_value = true;
  seed.meta[3].unlock_value = 40;
  Seed(seed);
  MAKE_CACHE(cache);
  ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);

  AchievementMetaEntry entry;
  ASSERT_EQ(cache.GetAchievementMeta("twice", &entry), kSuccess);
  EXPECT_EQ(entry.achievement_id, 9u);
  EXPECT_EQ(entry.description, "second");
  EXPECT_TRUE(entry.process);
  EXPECT_TRUE(entry.has_unlock_value);
  EXPECT_EQ(entry.unlock_value, 40u);
  EXPECT_EQ(cache.GetAchievementMetaCount(), 3u);

  // Names in id order, appended to what the caller had.
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(cache.GetAllAchievementNames(&names), kSuccess);
  // Ids 3, 5, 7 and 9 in turn, after the element that was already there.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "twice", "alpha", "zeta",
                                             "twice"}));

  struct Case {
    uint32_t id;
    VelkResult result;
    const char* name;
  } kCases[] = {{9, kSuccess, "twice"},
                {5, kSuccess, "alpha"},
                {3, kFailure, ""},  // overwritten by the later "twice"
                {42, kFailure, ""}};
  for (const Case& c : kCases) {
    AchievementMetaEntry found;
    EXPECT_EQ(cache.GetAchievementMetaById(c.id, &found), c.result) << c.id;
    // A miss leaves the output as it was, here the empty name of a new entry.
    EXPECT_EQ(found.name, c.name) << c.id;
  }
  AchievementMetaEntry missing;
  EXPECT_EQ(cache.GetAchievementMeta("nobody", &missing), kFailure);
}

// The look-up by id follows each download that replaces the definitions:
// ids that left, moved to another name or are shared by two names.
TEST_F(MetaCacheTest, LookUpByIdFollowsEachDownload) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "a"), Meta(2, "b"), Meta(4, "m")};
  Seed(seed);
  MAKE_CACHE(cache);
  ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  auto name_of = [&](uint32_t id) {
    AchievementMetaEntry entry;
    return cache.GetAchievementMetaById(id, &entry) == kSuccess
               ? entry.name
               : std::string("-");
  };
  EXPECT_EQ(name_of(1), "a");
  EXPECT_EQ(name_of(2), "b");
  EXPECT_EQ(name_of(4), "m");

  // Compared with the first download, id 1 changes its name, "b" moves from id 2 to 3, and id 4
  // gains a second name that sorts before "m".
  seed.meta = {Meta(1, "c"), Meta(3, "b"), Meta(4, "m"), Meta(4, "k")};
  Seed(seed);
  // An age of exactly 3600 is already stale, since the rule wants less than the interval for
  // fresh.
  outside_.now += 3600;
  // Posts the refresh and returns; the definitions change in RunPosted below.
  ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  ASSERT_EQ(outside_.RunPosted(), 1u);
  struct Case {
    uint32_t id;
    const char* name;
  } kCases[] = {
      {1, "c"},  // the id now names another definition
      {2, "-"},  // gone with the old download
      {3, "b"},  // a name under a new id
      {4, "k"},  // two names, the first in name order
  };
  for (const Case& c : kCases) EXPECT_EQ(name_of(c.id), c.name) << c.id;
}

// Walks one cache through the refresh rule: fresh at an age of 3599 seconds, stale at 3600, one
// posted task however often it is asked, and fresh again once that task has run.
TEST_F(MetaCacheTest, RefreshesOnceAnHourInTheBackground) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(1, "old")};
  Seed(seed);
  MAKE_CACHE(cache);
  ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  ASSERT_EQ(CallsOf("AchievementServer.GetStats"), 1);

  seed.meta = {Meta(1, "new")};
  Seed(seed);
  const uint32_t loaded = outside_.now;
  outside_.now = loaded + 3599;
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 1);

  outside_.now = loaded + 3600;
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  // A second stale call while the refresh waits posts no other.
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 1u);
  AchievementMetaEntry entry;
  // The old definitions stay readable while the refresh waits.
  EXPECT_EQ(cache.GetAchievementMeta("old", &entry), kSuccess);

  EXPECT_EQ(outside_.RunPosted(), 1u);
  EXPECT_EQ(cache.GetAchievementMeta("new", &entry), kSuccess);
  EXPECT_EQ(cache.GetAchievementMeta("old", &entry), kFailure);
  // The refresh set the load time to `loaded` + 3600, which is the present time, so this call is
  // fresh.
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);

  // A clock that went back counts as stale.
  outside_.now = loaded;
  // The last load now lies 3600 seconds ahead; the unsigned difference is 4294963696, far above
  // the interval.
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 1u);
  // The waiting task refers to `cache`, so it runs while that still exists.
  outside_.RunPosted();
}

// A failure at any stage must leave the definitions and the offline store as the last complete
// download left them. `fail_page` counts from 0, and -1 fails no page.
TEST_F(MetaCacheTest, FailedPagesKeepWhatWasThere) {
  struct Case {
    const char* what;
    int fail_page;
    int32_t retcode;
    bool leave_out;
    VelkResult result;
  } kCases[] = {
      {"second page undecodable", 1, 0, false, kErrorNetworkError},
      {"first page undecodable", 0, 0, false, kErrorNetworkError},
      {"backend retcode", -1, 7, false, kErrorAchievement},
      {"no sub-response", -1, 0, true, kErrorAchievement},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::AchievementServerSeed good;
    good.meta = {Meta(1, "held")};
    Seed(good);
    MAKE_CACHE(cache);
    ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);
    offline::AchievementMetaInfo stored_before;
    store_.GetAllAchievementMeta(&stored_before);

    sandbox::AchievementServerSeed bad;
    // 450 definitions make a full page and one of 150, so the case that fails page 1 has already
    // read 300 definitions that must be dropped.
    bad.meta = ManyMeta(450);
    bad.fail_meta_page = c.fail_page;
    bad.meta_retcode = c.retcode;
    bad.leave_out_sub_response = c.leave_out;
    Seed(bad);
    outside_.qos.clear();
    // Called directly because the cache has just loaded: DownloadAchievementMeta would find it
    // fresh and ask for nothing.
    EXPECT_EQ(cache.RequestAchievementMeta(), c.result);
    AchievementMetaEntry entry;
    EXPECT_EQ(cache.GetAchievementMeta("held", &entry), kSuccess);
    EXPECT_EQ(cache.GetAchievementMetaCount(), 1u);
    offline::AchievementMetaInfo stored_after;
    store_.GetAllAchievementMeta(&stored_after);
    EXPECT_EQ(stored_after.SerializeAsString(),
              stored_before.SerializeAsString());
    ASSERT_EQ(outside_.qos.size(), 1u);
    // Position 3 of the record is the download's result.
    EXPECT_EQ(outside_.qos[0].int_values[3], c.result);
  }
}

// The failure records no load time, so the second call again loads on the calling thread rather
// than posting a refresh. Each attempt stops after one page, hence two backend calls in all.
TEST_F(MetaCacheTest, FailedFirstDownloadIsTriedAgainOnTheNextCall) {
  sandbox::AchievementServerSeed bad;
  bad.fail_meta_page = 0;
  Seed(bad);
  MAKE_CACHE(cache);
  EXPECT_EQ(cache.DownloadAchievementMeta(), kErrorNetworkError);
  sandbox::AchievementServerSeed good;
  good.meta = {Meta(2, "now")};
  Seed(good);
  EXPECT_EQ(cache.DownloadAchievementMeta(), kSuccess);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 2);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(cache.GetAchievementMetaCount(), 1u);
}

TEST_F(MetaCacheTest, QosRecordsKindCodesTotalAndElapsedTime) {
  sandbox::AchievementServerSeed seed;
  seed.meta = ManyMeta(301);
  Seed(seed);
  MAKE_CACHE(cache);
  outside_.tick = 1000;
  // The elapsed time is what the tick moved during the download.
  std::atomic<int> calls{0};
  AchievementOutside o = outside_.Make();
  // Taken before `invoke` is replaced, so the wrapper can pass the call on without calling itself.
  auto real_invoke = o.invoke;
  o.invoke = [&](const std::string& m, const auto& req, auto* rsp, int* s,
                 int* e) {
    // Each backend call moves the tick by 25, so the elapsed time tells how many pages were
    // fetched.
    outside_.tick += 25;
    ++calls;
    return real_invoke(m, req, rsp, s, e);
  };
  VelkAchievementMetaCache timed(CommonInfo::Instance(), o, store_);
  ASSERT_EQ(timed.RequestAchievementMeta(), kSuccess);
  ASSERT_EQ(outside_.qos.size(), 1u);
  EXPECT_EQ(outside_.qos[0].qos_id, 19607);
  // Kind 1, call code 200, retcode 0, result 0, 301 definitions, and two pages of 25 each.
  EXPECT_EQ(outside_.qos[0].int_values,
            (std::vector<int32_t>{1, 200, 0, 0, 301, 50}));

  sandbox::AchievementServerSeed bad;
  bad.meta_retcode = 33;
  Seed(bad);
  outside_.qos.clear();
  EXPECT_EQ(timed.RequestAchievementMeta(), kErrorAchievement);
  // The call itself went through, so its code is still 200; the backend's 33 is the retcode, while
  // the result is the fixed 5000. The refused page adds nothing to the total.
  EXPECT_EQ(outside_.qos[0].int_values,
            (std::vector<int32_t>{1, 200, 33, 5000, 0, 25}));
  // Two pages of the first download and the one refused page.
  EXPECT_EQ(calls.load(), 3);
}

// "beta" is sent first but stored second, because the record is built from the map ordered by
// name.
TEST_F(MetaCacheTest, CompleteDownloadLandsInTheOfflineStore) {
  sandbox::AchievementServerSeed seed;
  seed.meta = {Meta(4, "beta"), Meta(2, "alpha")};
  seed.meta[0].hidden = true;
  seed.meta[0].achieved_icon_url = "https://icons.test/b.png";
  seed.meta[1].has_unlock_value = true;
  seed.meta[1].unlock_value = 12;
  Seed(seed);
  MAKE_CACHE(cache);
  ASSERT_EQ(cache.DownloadAchievementMeta(), kSuccess);

  offline::AchievementMetaInfo stored;
  store_.GetAllAchievementMeta(&stored);
  EXPECT_EQ(stored.game_id(), kGame);
  ASSERT_EQ(stored.meta_size(), 2);
  // In name order; an absent unlock value is written as 0.
  EXPECT_EQ(stored.meta(0).name(), "alpha");
  EXPECT_EQ(stored.meta(0).unlock_value(), 12u);
  EXPECT_EQ(stored.meta(1).name(), "beta");
  // The writer sets the field for each definition, so it is present here although the backend sent
  // none. The cache's own entry, checked last, still knows it was absent.
  EXPECT_TRUE(stored.meta(1).has_unlock_value());
  EXPECT_EQ(stored.meta(1).unlock_value(), 0u);
  EXPECT_TRUE(stored.meta(1).hidden());
  EXPECT_EQ(stored.meta(1).achieved_icon_url(), "https://icons.test/b.png");
  EXPECT_EQ(stored.meta(1).display_name(), "Display beta");
  AchievementMetaEntry entry;
  ASSERT_EQ(cache.GetAchievementMeta("beta", &entry), kSuccess);
  EXPECT_FALSE(entry.has_unlock_value);
}

}  // namespace
}  // namespace velk
