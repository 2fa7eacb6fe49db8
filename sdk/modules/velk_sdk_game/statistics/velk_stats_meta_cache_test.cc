/*
 * Runs the definitions cache against the sandbox's stats server, with a clock and a task pool the
 * tests control. A test seeds the server, downloads, and then compares the lookups, the requests
 * sent and the QoS record. Background refreshes wait in `outside_` until RunPosted(), which lets a
 * test look at the cache between the posting and the download.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/modules/velk_sdk_game/statistics/stats_test_support.h"

namespace velk {
namespace {

using stats_test::Def;
using stats_test::kAvg;
using stats_test::kFloat;
using stats_test::kInt;
using stats_test::ManyDefs;

class StatsMetaCacheTest : public stats_test::StatsBackendTest {
 protected:
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    cache_.GetAllStatsNames(&names);
    return names;
  }
  // The start id of every definitions request sent so far in the test, in the order Sent() gives
  // them. The expectations inside check the page size and the game on each request along the way.
  std::vector<uint32_t> MetaStartIds() {
    std::vector<uint32_t> ids;
    for (const GetStatsRequest& r :
         Sent<GetStatsRequest>("AchievementServer.GetStats")) {
      EXPECT_TRUE(r.has_stats_meta_req());
      EXPECT_EQ(r.stats_meta_req().limit(), 300u);
      EXPECT_EQ(r.stats_meta_req().gameid(), stats_test::kGame);
      ids.push_back(r.stats_meta_req().start_id());
    }
    return ids;
  }
};

TEST_F(StatsMetaCacheTest, DefinitionsKeepTypeDefaultAndWindow) {
  sandbox::StatsServerSeed seed;
  seed.meta = {Def(1, "kills", kInt, 7), Def(2, "accuracy", kFloat, -3),
               Def(3, "speed", kAvg, 0, 5), Def(4, "lap", kAvg)};
  Seed(seed);
  ASSERT_EQ(cache_.DownloadStatsMeta(), kSuccess);

  struct Case {
    const char* name;
    uint32_t id;
    int32_t type;
    int64_t default_value;
    uint32_t window;
  } kCases[] = {{"kills", 1, kInt, 7, 100},
                {"accuracy", 2, kFloat, -3, 100},
                {"speed", 3, kAvg, 0, 5},
                {"lap", 4, kAvg, 0, 100}};  // no window: 100
  for (const Case& c : kCases) {
    StatsMetaEntry entry;
    ASSERT_EQ(cache_.GetStatsMeta(c.name, &entry), kSuccess) << c.name;
    EXPECT_EQ(entry.stats_id, c.id) << c.name;
    EXPECT_EQ(entry.type, c.type) << c.name;
    EXPECT_EQ(entry.default_value, c.default_value) << c.name;
    EXPECT_EQ(entry.window, c.window) << c.name;
  }
  // Filled beforehand, so that a failed lookup writing to its output would show.
  StatsMetaEntry untouched;
  untouched.name = "before";
  EXPECT_EQ(cache_.GetStatsMeta("nothing", &untouched), kFailure);
  EXPECT_EQ(cache_.GetStatsMetaById(99, &untouched), kFailure);
  EXPECT_EQ(untouched.name, "before");
  EXPECT_EQ(untouched.type, 0);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"accuracy", "kills", "lap", "speed"}));
  // Index 5, the elapsed time, is left out. The last value is the number of definitions, 4 here.
  EXPECT_EQ(LastQosWithout(5), (std::vector<int32_t>{1, 200, 0, 0, 4}));
}

TEST_F(StatsMetaCacheTest, PagesOf300UntilAShortOne) {
  struct Case {
    int definitions;
    // A page of fewer than 300 ends the download. 299 does so at once; exactly 300 fills the first
    // page, so a second, empty one has to be asked for; 301 leaves one definition for the second
    // page. Even with none there is one request.
    std::vector<uint32_t> start_ids;
  } kCases[] = {{299, {0}}, {300, {0, 300}}, {301, {0, 300}}, {0, {0}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.definitions);
    VelkStatsMetaCache cache(CommonInfo::Instance(), outside_.Make());
    sandbox::StatsServerSeed seed;
    seed.meta = ManyDefs(c.definitions);
    Seed(seed);
    // Calls() keeps every call: count only this case's.
    const size_t before = MetaStartIds().size();
    // Called directly, so the refresh rule has no say in whether a download happens.
    ASSERT_EQ(cache.RequestStatsMeta(), kSuccess);
    std::vector<uint32_t> ids = MetaStartIds();
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(ids, c.start_ids);
    std::vector<std::string> names;
    cache.GetAllStatsNames(&names);
    EXPECT_EQ(names.size(), static_cast<size_t>(c.definitions));
    // Index 4 of the record is the total over all pages, not the size of the last one.
    EXPECT_EQ(outside_.qos.back().int_values[4], c.definitions);
  }
}

TEST_F(StatsMetaCacheTest, RepeatedNamesAndIds) {
  sandbox::StatsServerSeed seed;
  // "speed" twice: the later wins. Id 5 under two names: the first in name
  // order answers.
  seed.meta = {Def(1, "speed", kInt), Def(2, "speed", kFloat),
               Def(5, "b", kInt), Def(5, "a", kFloat)};
  Seed(seed);
  ASSERT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  StatsMetaEntry entry;
  ASSERT_EQ(cache_.GetStatsMeta("speed", &entry), kSuccess);
  EXPECT_EQ(entry.stats_id, 2u);
  EXPECT_EQ(entry.type, kFloat);
  // Id 1 went with the first "speed": ids are indexed from the entries that are left after names
  // were made unique.
  EXPECT_EQ(cache_.GetStatsMetaById(1, &entry), kFailure);
  ASSERT_EQ(cache_.GetStatsMetaById(5, &entry), kSuccess);
  EXPECT_EQ(entry.name, "a");
}

TEST_F(StatsMetaCacheTest, RefreshesOnceAnHourInOneBackgroundTask) {
  sandbox::StatsServerSeed seed;
  seed.meta = {Def(1, "kills", kInt)};
  Seed(seed);
  const uint32_t loaded_at = outside_.now;
  ASSERT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  ASSERT_EQ(CallsOf("AchievementServer.GetStats"), 1);

  // One second short of the interval the table still counts as fresh; at 3600 it is stale.
  outside_.now = loaded_at + 3599;
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 1);

  outside_.now = loaded_at + 3600;
  // The server's definitions change before the refresh, so the names tell which download the table
  // comes from.
  seed.meta = {Def(1, "kills", kInt), Def(2, "deaths", kInt)};
  Seed(seed);
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 1u);  // the second call posts nothing
  // Still one call: the refresh is posted but has not run, and the callers were answered from the
  // old table.
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 1);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"kills"}));  // old ones meanwhile

  EXPECT_EQ(outside_.RunPosted(), 1u);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"deaths", "kills"}));
  // Fresh again from the refresh's own time.
  outside_.now = outside_.now + 10;
  // 3610 seconds after the first load, this would post again if the age were still counted from
  // there.
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
}

TEST_F(StatsMetaCacheTest, AFailedDownloadKeepsTheDefinitions) {
  sandbox::StatsServerSeed good;
  // One more than a page, so that a download can fail after its first page of 300 has arrived.
  good.meta = ManyDefs(301);
  Seed(good);
  ASSERT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  const uint32_t loaded_at = outside_.now;

  struct Case {
    const char* what;
    std::function<void(sandbox::StatsServerSeed&)> spoil;
    bool fail_call;
    VelkResult result;
    // A transport failure is recorded as 1, a backend failure with the backend's own code (9), and
    // a reply without definitions as 4000, the result itself.
    int32_t qos_retcode;
  } kCases[] = {
      {"second page fails", [](auto& s) { s.fail_meta_page = 1; }, false,
       kErrorNetworkError, 1},
      {"backend retcode", [](auto& s) { s.meta_retcode = 9; }, false,
       kErrorStats, 9},
      // Taken as an empty download, it would wipe every definition.
      {"no definitions in the reply",
       [](auto& s) { s.leave_out_meta_rsp = true; }, false, kErrorStats, 4000},
      {"call fails", [](auto&) {}, true, kErrorNetworkError, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::StatsServerSeed seed = good;
    // A definition the old table lacks: finding it afterwards would mean that part of a failed
    // download got in.
    seed.meta.push_back(Def(999, "new", kInt));
    c.spoil(seed);
    Seed(seed);
    if (c.fail_call) FailNextCall();
    EXPECT_EQ(cache_.RequestStatsMeta(), c.result);
    std::vector<std::string> names = Names();
    EXPECT_EQ(names.size(), 301u);
    StatsMetaEntry entry;
    EXPECT_EQ(cache_.GetStatsMeta("new", &entry), kFailure);
    EXPECT_EQ(cache_.GetStatsMeta("s0301", &entry), kSuccess);
    const std::vector<int32_t>& qos = outside_.qos.back().int_values;
    ASSERT_EQ(qos.size(), 6u);
    EXPECT_EQ(qos[0], 1);
    EXPECT_EQ(qos[2], c.qos_retcode);
    EXPECT_EQ(qos[3], c.result);
  }
  // Still loaded at the old time: no download within the hour.
  outside_.now = loaded_at + 100;
  const int calls = CallsOf("AchievementServer.GetStats");
  // The failures above did not mark the table as unloaded, otherwise this call would download
  // again.
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(CallsOf("AchievementServer.GetStats"), calls);
}

// With nothing loaded the caller gets the download's own error. The next call loads on the calling
// thread again, which is why no task is posted.
TEST_F(StatsMetaCacheTest, AFailedFirstDownloadIsTriedAgainOnTheNextUse) {
  sandbox::StatsServerSeed seed;
  seed.meta_retcode = 3;
  Seed(seed);
  EXPECT_EQ(cache_.DownloadStatsMeta(), kErrorStats);
  seed.meta_retcode = 0;
  seed.meta = {Def(1, "kills", kInt)};
  Seed(seed);
  EXPECT_EQ(cache_.DownloadStatsMeta(), kSuccess);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"kills"}));
}

}  // namespace
}  // namespace velk
