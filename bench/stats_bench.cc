// The game-wide statistics download a game makes once in a while: one page
// of 1,000 statistics with 61 values each (the current one and 60 days),
// decoded and rebuilt into the value map, against protobuf's parse of the
// same reply alone, in one run. A full page asks for the next one, which
// answers empty.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/interleaved_ratio.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_statistic.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr uint64_t kGame = 3101;
constexpr int kStatistics = 1000;
constexpr int kValues = 61;

// Padded to five digits: 999 gives "statistic_00999", 15 characters and the terminator, within the
// buffer. The definitions and the final lookup both take their names from here.
std::string NameOf(int i) {
  char name[24];
  std::snprintf(name, sizeof(name), "statistic_%05d", i);
  return name;
}

// The definitions page the metadata cache asks for.
std::string Definitions(uint32_t start_id, uint32_t limit) {
  GetStatsResponse reply;
  StatsMetaResponse* rsp = reply.mutable_stats_meta_rsp();
  rsp->set_retcode(0);
  const int end =
      std::min<int>(kStatistics, static_cast<int>(start_id + limit));
  for (int i = static_cast<int>(start_id); i < end; ++i) {
    StatsMeta* meta = rsp->add_stats_meta();
    meta->set_stats_id(static_cast<uint32_t>(i + 1));
    meta->set_name(NameOf(i));
    meta->set_type(StatsMeta::STATS_VALUE_TYPE_INT);
  }
  return reply.SerializeAsString();
}

// Dated entries in the backend's order (oldest first), then the current one.
std::string GlobalPage() {
  GetGlobalStatsResponse reply;
  reply.set_retcode(0);
  for (int i = 0; i < kStatistics; ++i) {
    GlobalStats* stat = reply.add_stats();
    stat->set_stats_id(static_cast<uint32_t>(i + 1));
    for (int day = 0; day < kValues - 1; ++day) {
      GlobalStats_Value* value = stat->add_value();
      value->set_timestamp(1700000000u + static_cast<uint32_t>(day) * 86400u);
      // Each value tells its statistic and day: for i = 2 the dated ones run from 2000 to 2059 and
      // the current one is 2999, so a mix-up of entries shows in the value.
      value->set_value(int64_t{i} * 1000 + day);
    }
    GlobalStats_Value* current = stat->add_value();
    // The largest 32-bit value, above each dated timestamp.
    current->set_timestamp(0xFFFFFFFFu);
    current->set_value(int64_t{i} * 1000 + 999);
  }
  return reply.SerializeAsString();
}

// The invoke function keeps the pointer, not a copy of the page, so the string must outlive each
// object given the result.
AchievementOutside InMemory(const std::string* page) {
  // Serialized once, so the empty second page adds no building cost to the timed passes.
  static const std::string empty_page = [] {
    GetGlobalStatsResponse reply;
    reply.set_retcode(0);
    return reply.SerializeAsString();
  }();
  AchievementOutside o;
  o.now_seconds = [] { return 1700000000u; };
  o.tick_ms = [] { return 0u; };
  // Tasks run at once on the calling thread, so posted work is finished when post returns.
  o.post = [](std::function<void()> task) { task(); };
  o.report_qos = [](const qos::QosRecord&) {};
  // The receiver owns the event; without the delete each fired one would leak.
  o.fire_event = [](int32_t, EventBase* e) { delete e; };
  o.offline = [] { return false; };
  o.invoke = [page](const std::string& method,
                    const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite* response, int* status,
                    int*) {
    *status = 200;
    // The method name decides the request's real type, and the casts are unchecked: any other
    // method is taken for a global statistics request.
    if (method == "AchievementServer.GetStats") {
      const auto& asked =
          static_cast<const GetStatsRequest&>(request).stats_meta_req();
      return response->ParseFromString(
          Definitions(asked.start_id(), asked.limit()));
    }
    const auto& asked = static_cast<const GetGlobalStatsRequest&>(request);
    return response->ParseFromString(asked.start_id() == 0 ? *page
                                                           : empty_page);
  };
  return o;
}

void BM_DoRequestGlobalStatsAgainstParse(benchmark::State& state) {
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
  const std::string page = GlobalPage();
  VelkStatsMetaCache cache(CommonInfo::Instance(), InMemory(&page));
  // The definitions are loaded before the timing starts, so their cost stays out of the ratio.
  if (cache.RequestStatsMeta() != kSuccess) {
    state.SkipWithError("definitions did not load");
    return;
  }
  VelkGlobalStats::Impl global(CommonInfo::Instance(), InMemory(&page), cache);
  const VelkString user_data("bench");
  const std::string last = NameOf(kStatistics - 1);
  bench::MeasureAgainstAnchor(
      state, 5,
      [&] {
        global.DoRequestGlobalStats(user_data);
        int64_t current = 0;
        // Looking up the last statistic by name shows that the page was read to its end: 999 *
        // 1000 + 999 = 999999.
        return global.GetGlobalStatValue(last.c_str(), &current) == kSuccess &&
               current == int64_t{kStatistics - 1} * 1000 + 999;
      },
      [&] {
        // The reply is built and freed within each pass, so the anchor also pays for the message's
        // memory.
        GetGlobalStatsResponse reply;
        const bool ok = reply.ParseFromString(page);
        benchmark::DoNotOptimize(reply);
        return ok;
      });
  state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_DoRequestGlobalStatsAgainstParse)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
