/*
 * Drives the game-wide statistics from request to read against a sandbox backend. The fixture
 * seeds definitions and values, Request() posts a download and runs it to its event, and the reads
 * then go through the public object to the same Impl. The cases pin the order of the values, the
 * capacity and type rules of the reads, the paging, and what remains after a failure. Backend
 * traffic and QoS records pile up in the fixture over a test, so a looping test looks at the last
 * record or cuts off the earlier requests.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_global_statistic.h"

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
using stats_test::ManyDefs;

// Marks an entry as the current value instead of a dated one. It is written out here and not taken
// from Impl::kCurrentTimestamp, so changing that constant alone makes these tests fail.
constexpr uint32_t kCurrent = 0xFFFFFFFFu;

sandbox::SeededGlobalStat Global(
    uint32_t id, std::vector<std::pair<uint32_t, int64_t>> values) {
  return sandbox::SeededGlobalStat{id, std::move(values)};
}

class GlobalStatsTest : public stats_test::StatsBackendTest {
 protected:
  void SetUp() override {
    StatsBackendTest::SetUp();
    // One definition for each situation: "speed" and "wins" are defined but get no entry in the
    // global list, "empty" gets an entry without values.
    seed_.meta = {Def(1, "kills", kInt),  Def(2, "accuracy", kFloat),
                  Def(3, "deaths", kInt), Def(4, "speed", kAvg),
                  Def(5, "wins", kInt),   Def(6, "empty", kInt)};
    // The dated entries are listed oldest first, so a read that answers 20 before 10 shows that
    // the order was turned round and not just copied.
    seed_.global = {Global(1, {{kCurrent, 50}, {100, 10}, {200, 20}}),
                    Global(2, {{kCurrent, 7}}),
                    Global(3, {{100, 10}, {200, 20}}),  // no current entry
                    Global(6, {}),
                    Global(99, {{kCurrent, 1}})};  // no definition
    Seed(seed_);
  }

  // Takes one request through to its end. The kSuccess checked here only says that the work was
  // accepted; the outcome is the result of the returned event. Exactly one new event is expected,
  // which makes back() the event of this request.
  const EventBase& Request() {
    const size_t events = outside_.events.size();
    EXPECT_EQ(global_.AsyncRequestGlobalStats("asked"), kSuccess);
    RunAll();
    EXPECT_EQ(outside_.events.size(), events + 1);
    return *outside_.events.back();
  }
  // The whole history, or the result when it is not 0.
  std::vector<int64_t> History(const char* name, VelkResult* result) {
    // The reported count is the full length and not the number copied, so the buffer has to be
    // larger than the longest seeded history (three values) before count may bound the returned
    // range.
    int64_t values[16];
    int32_t count = -1;
    *result = global_.GetGlobalStatValueHistory(name, values, 16, &count);
    if (*result != kSuccess) return {};
    EXPECT_LE(count, 16);
    return std::vector<int64_t>(values, values + count);
  }
  // Checks the fixed fields of every page request sent so far in the test and answers their start
  // ids in order, those of earlier requests included.
  std::vector<uint32_t> PageStarts() {
    std::vector<uint32_t> starts;
    for (const GetGlobalStatsRequest& r :
         Sent<GetGlobalStatsRequest>("AchievementServer.GetGlobalStats")) {
      EXPECT_EQ(r.limit(), 1000u);
      EXPECT_EQ(r.history_days(), 60u);
      EXPECT_EQ(r.gameid(), stats_test::kGame);
      starts.push_back(r.start_id());
    }
    return starts;
  }

  sandbox::StatsServerSeed seed_;
  std::shared_ptr<VelkGlobalStats::Impl> impl_ =
      std::make_shared<VelkGlobalStats::Impl>(CommonInfo::Instance(),
                                              outside_.Make(), cache_);
  // Declared after impl_ because it is initialised from it; members are built in the order of
  // declaration.
  VelkGlobalStats global_{impl_};
};

TEST_F(GlobalStatsTest, ValuesAreTheCurrentOneThenNewestFirst) {
  const EventBase& event = Request();
  EXPECT_EQ(event.get_event_id(), 2004);
  EXPECT_EQ(event.result, kSuccess);
  EXPECT_EQ(event.game_id.id, stats_test::kGame);
  EXPECT_STREQ(event.user_data.c_str(), "asked");

  struct Case {
    const char* name;
    std::vector<int64_t> values;
  } kCases[] = {
      {"kills", {50, 20, 10}},
      {"deaths", {0, 20, 10}},  // no current entry: 0 in its place
      {"wins", {0}},            // defined, not listed by the backend
      {"empty", {}},            // listed without values
  };
  // The result starts as kFailure, so the kSuccess check can't pass unless the read itself set it.
  for (const Case& c : kCases) {
    VelkResult result = kFailure;
    EXPECT_EQ(History(c.name, &result), c.values) << c.name;
    EXPECT_EQ(result, kSuccess) << c.name;
  }
  int64_t wide = -1;
  EXPECT_EQ(global_.GetGlobalStatValue("kills", &wide), kSuccess);
  EXPECT_EQ(wide, 50);
  // "deaths" has dated values only. The single read gives the 0 that stands in the current place,
  // not the newest dated value 20.
  EXPECT_EQ(global_.GetGlobalStatValue("deaths", &wide), kSuccess);
  EXPECT_EQ(wide, 0);
  // The value list of "empty" has no first element, yet the single read succeeds with 0, while its
  // history above has length 0.
  EXPECT_EQ(global_.GetGlobalStatValue("empty", &wide), kSuccess);
  EXPECT_EQ(wide, 0);
  double real = -1;
  EXPECT_EQ(global_.GetGlobalStatValue("accuracy", &real), kSuccess);
  EXPECT_EQ(real, 7.0);
  // Four slots for one value: the slots past the count must keep their -1.
  double reals[4] = {-1, -1, -1, -1};
  int32_t count = -1;
  EXPECT_EQ(global_.GetGlobalStatValueHistory("accuracy", reals, 4, &count),
            kSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(reals[0], 7.0);
  EXPECT_EQ(reals[1], -1);

  // The last number counts what the backend listed: ids 1, 2, 3, 6 and 99 make 5. The undefined 99
  // is included, and the defined but unlisted "wins" and "speed" are not.
  EXPECT_EQ(LastQosWithout(5), (std::vector<int32_t>{4, 200, 0, 0, 5}));
}

TEST_F(GlobalStatsTest, HistoryCopiesAtMostTheCapacityAndCountsAll) {
  ASSERT_EQ(Request().result, kSuccess);
  struct Case {
    uint32_t capacity;
    bool null_data;
    std::vector<int64_t> copied;
  } kCases[] = {{2, false, {50, 20, -1}},
                {0, false, {-1, -1, -1}},
                {3, true, {-1, -1, -1}},
                {3, false, {50, 20, 10}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.capacity);
    // Three slots match the three values of "kills", and -1 marks a slot that was not written.
    // With capacity 2 the read fills 50 and 20 and leaves the third alone, while count still says
    // 3, so a caller can ask for the size first.
    std::vector<int64_t> data = {-1, -1, -1};
    int32_t count = -1;
    EXPECT_EQ(
        global_.GetGlobalStatValueHistory(
            "kills", c.null_data ? nullptr : data.data(), c.capacity, &count),
        kSuccess);
    EXPECT_EQ(data, c.copied);
    EXPECT_EQ(count, 3);
  }
  int64_t one = -1;
  // The count is optional: a null pointer there does not stop the copy.
  EXPECT_EQ(global_.GetGlobalStatValueHistory("kills", &one, 1, nullptr),
            kSuccess);
  EXPECT_EQ(one, 50);
}

TEST_F(GlobalStatsTest, ReadsCheckNameAndType) {
  ASSERT_EQ(Request().result, kSuccess);
  // None of the reads below may succeed, so the -1 in all three outputs must survive the whole
  // table.
  int64_t wide = -1;
  double real = -1;
  int32_t count = -1;
  struct Case {
    const char* what;
    std::function<VelkResult()> read;
  } kCases[] = {
      {"double of INT",
       [&] { return global_.GetGlobalStatValue("kills", &real); }},
      {"int of FLOAT",
       [&] { return global_.GetGlobalStatValue("accuracy", &wide); }},
      {"int of AVG",
       [&] { return global_.GetGlobalStatValue("speed", &wide); }},
      {"double of AVG",
       [&] { return global_.GetGlobalStatValue("speed", &real); }},
      {"unknown", [&] { return global_.GetGlobalStatValue("nothing", &wide); }},
      {"null out",
       [&] {
         // A bare nullptr would fit the double and the int64_t overload alike; the cast picks one.
         return global_.GetGlobalStatValue("kills",
                                           static_cast<int64_t*>(nullptr));
       }},
      {"history double of INT",
       [&] {
         return global_.GetGlobalStatValueHistory("kills", &real, 1, &count);
       }},
      {"history unknown",
       [&] {
         return global_.GetGlobalStatValueHistory("nothing", &wide, 1, &count);
       }},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.read(), kErrorInvalidParam) << c.what;
  }
  EXPECT_EQ(wide, -1);
  EXPECT_EQ(real, -1);
  EXPECT_EQ(count, -1);
  // "kills" is downloaded by now, so the refusals below come from the offline state and not from a
  // lack of data.
  outside_.offline = true;
  EXPECT_EQ(global_.GetGlobalStatValue("kills", &wide), kResultOfflineMode);
  EXPECT_EQ(global_.GetGlobalStatValueHistory("kills", &wide, 1, &count),
            kResultOfflineMode);
  EXPECT_EQ(global_.AsyncRequestGlobalStats("x"), kResultOfflineMode);
  // The refused request must not leave work in the queue either.
  EXPECT_EQ(outside_.PostedCount(), 0u);
}

TEST_F(GlobalStatsTest, PagesOf1000UntilAShortOne) {
  struct Case {
    int statistics;
    std::vector<uint32_t> starts;
  } kCases[] = {{999, {0}}, {1000, {0, 1000}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.statistics);
    sandbox::StatsServerSeed seed;
    seed.meta = ManyDefs(c.statistics);
    for (int i = 1; i <= c.statistics; ++i) {
      // The dated value is twice the current one, so reading 999 for the 999th statistic shows
      // that the current entry was used and not the dated 1998.
      seed.global.push_back(
          Global(static_cast<uint32_t>(i), {{kCurrent, i}, {100, 2 * i}}));
    }
    Seed(seed);
    // The second case still sees the request of the first, so its starts are cut off below: before
    // is 1 there, and {0, 0, 1000} becomes {0, 1000}.
    const size_t before = PageStarts().size();
    // This object lives on the stack with no shared_ptr owner, so the worker's half is called
    // directly instead of being posted.
    VelkGlobalStats::Impl fresh(CommonInfo::Instance(), outside_.Make(),
                                cache_);
    ASSERT_EQ(cache_.RequestStatsMeta(), kSuccess);
    fresh.DoRequestGlobalStats("pages");
    EXPECT_EQ(outside_.events.back()->result, kSuccess);
    std::vector<uint32_t> starts = PageStarts();
    starts.erase(starts.begin(), starts.begin() + static_cast<long>(before));
    EXPECT_EQ(starts, c.starts);
    int64_t value = -1;
    EXPECT_EQ(fresh.GetGlobalStatValue("s0999", &value), kSuccess);
    EXPECT_EQ(value, 999);
    // The count adds up over the pages: the second case gets 1000 from the first page and 0 from
    // the second.
    EXPECT_EQ(outside_.qos.back().int_values[4], c.statistics);
  }
}

TEST_F(GlobalStatsTest, FailuresKeepWhatAnEarlierRequestStored) {
  VelkResult result = kFailure;
  EXPECT_EQ(History("kills", &result), std::vector<int64_t>{});
  EXPECT_EQ(result, kErrorInvalidParam);  // nothing downloaded yet
  int64_t wide = -1;
  EXPECT_EQ(global_.GetGlobalStatValue("kills", &wide), kErrorInvalidParam);
  ASSERT_EQ(Request().result, kSuccess);

  struct Case {
    const char* what;
    std::function<void(sandbox::StatsServerSeed&)> spoil;
    bool fail_call;
    VelkResult result;
    int32_t qos_retcode;
  } kCases[] = {
      {"backend retcode", [](auto& s) { s.global_retcode = 3; }, false,
       kErrorAchievement, 3},
      {"call fails", [](auto&) {}, true, kErrorNetworkError, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sandbox::StatsServerSeed seed = seed_;
    // Were a failed answer taken over, "kills" would read {1000}; the check below expects the
    // values of the first request.
    seed.global[0].values = {{kCurrent, 1000}};
    c.spoil(seed);
    Seed(seed);
    // Set up after the seeding and right before the request, so that the failure falls into the
    // request's own traffic.
    if (c.fail_call) FailNextCall();
    EXPECT_EQ(Request().result, c.result);
    EXPECT_EQ(History("kills", &result), (std::vector<int64_t>{50, 20, 10}));
    const std::vector<int32_t> qos = LastQosWithout(5);
    ASSERT_EQ(qos.size(), 5u);
    EXPECT_EQ(qos[0], 4);
    EXPECT_EQ(qos[2], c.qos_retcode);
    EXPECT_EQ(qos[3], c.result);
  }
}

TEST_F(GlobalStatsTest, AFailedDefinitionsDownloadAnswers4000WithoutACall) {
  seed_.meta_retcode = 6;
  Seed(seed_);
  EXPECT_EQ(Request().result, kErrorStats);
  EXPECT_EQ(CallsOf("AchievementServer.GetGlobalStats"), 0);
  ASSERT_EQ(outside_.qos.size(), 1u);  // the download's own record only
  // The record's first number tells the operations apart: 1 for the definitions download here, 4
  // for the global request in the tests above.
  EXPECT_EQ(outside_.qos[0].int_values[0], 1);
  int64_t wide = -1;
  EXPECT_EQ(global_.GetGlobalStatValue("kills", &wide), kErrorInvalidParam);
}

}  // namespace
}  // namespace velk
