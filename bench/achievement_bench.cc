// The achievement lookups and offline writes a game makes inside a frame:
// the definition lookup by id and one offline unlock with many pending.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

// Both halves run in-process, with no server to wait for. LoadedCache answers the metadata cache's
// own download request from a lambda, so BM_MetaById can time lookups on a full cache and check
// the id each one returns. AddPending fills an offline store with n entries and then times
// repeated updates of a single name; its two callers differ in the opener, which decides whether
// settings go to memory or to a file. The halves share the CommonInfo singleton, so ids and the
// app path are written there before the code that depends on them runs.
constexpr uint64_t kGame = 3101;
constexpr uint64_t kPlayer = 8080;

// Zero padding makes text order equal number order up to 99999. The buffer fits whatever int comes
// in: 12 characters of prefix, at most 11 for the number and the terminator make 24.
std::string NameOf(int i) {
  char name[24];
  std::snprintf(name, sizeof(name), "achievement_%05d", i);
  return name;
}

// A cache loaded with `count` definitions from a backend in memory; ids
// run opposite to the names, so a scan in name order is a real search.
struct LoadedCache {
  explicit LoadedCache(int count)
      : store(
            CommonInfo::Instance(), [] { return 1700000000u; },
            MemorySettingsOpener()),
        cache(CommonInfo::Instance(), Outside(count), store) {
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    cache.RequestAchievementMeta();
  }
  // Static because the initializer list calls it before the object is complete; `count` is
  // captured by value, so the lambda does not depend on the argument's lifetime.
  static AchievementOutside Outside(int count) {
    AchievementOutside o;
    o.now_seconds = [] { return 1700000000u; };
    o.tick_ms = [] { return 0u; };
    // Tasks run inline on the calling thread, so nothing posted here is still outstanding when the
    // poster continues.
    o.post = [](std::function<void()> task) { task(); };
    o.report_qos = [](const qos::QosRecord&) {};
    o.fire_event = [](int32_t, EventBase* e) { delete e; };
    o.offline = [] { return false; };
    o.invoke = [count](const std::string&,
                       const google::protobuf::MessageLite& request,
                       google::protobuf::MessageLite* response, int* status,
                       int*) {
      const auto& req = static_cast<const GetStatsRequest&>(request);
      auto* rsp = static_cast<GetStatsResponse*>(response)
                      ->mutable_achievement_meta_rsp();
      rsp->set_retcode(0);
      const int start = static_cast<int>(req.achievement_meta_req().start_id());
      // The last page is cut at count: with 1000 definitions, start 900 and limit 200 give entries
      // 900 to 999. A start at or past count gives an empty page.
      const int end = std::min(
          count, start + static_cast<int>(req.achievement_meta_req().limit()));
      for (int i = start; i < end; ++i) {
        AchievementMeta* meta = rsp->add_achievement_meta();
        // With count 1000, entry 0 gets id 1000 and entry 999 gets id 1, so the ids fill 1 to
        // count without a gap and zero is not used.
        meta->set_achievement_id(static_cast<uint32_t>(count - i));
        meta->set_name(NameOf(i));
        meta->set_display_name("Display " + NameOf(i));
      }
      *status = 200;
      return true;
    };
    return o;
  }
  // Declared before `cache`, whose constructor takes it: members are built in this order and
  // destroyed in reverse.
  VelkOfflineAchievementCache store;
  VelkAchievementMetaCache cache;
};

// The definition by id with the logger running as a game has it, against
// an unordered_map find and copy of the same entries (interleaved ratio).
void BM_MetaById(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  LoadedCache loaded(static_cast<int>(count));
  std::vector<std::string> names;
  loaded.cache.GetAllAchievementNames(&names);
  std::unordered_map<uint32_t, AchievementMetaEntry> plain;
  for (const std::string& name : names) {
    AchievementMetaEntry entry;
    loaded.cache.GetAchievementMeta(name, &entry);
    plain.emplace(entry.achievement_id, entry);
  }
  // A missing page or a repeated id leaves the map short, and the id walk below relies on every id
  // from 1 to count being present.
  if (plain.size() != count) {
    state.SkipWithError("the download is not whole");
    return;
  }
  uint32_t next = 0;
  auto ours = [&] {
    // 7919 shares no factor with 1000 or 10000, so the walk visits every index before repeating.
    // With 1000 entries it goes 919, 838 and so on, which are ids 920 and 839.
    next = (next + 7919) % count;
    AchievementMetaEntry entry;
    return loaded.cache.GetAchievementMetaById(next + 1, &entry) == kSuccess &&
           entry.achievement_id == next + 1;
  };
  uint32_t next_plain = 0;
  auto anchor = [&] {
    next_plain = (next_plain + 7919) % count;
    auto found = plain.find(next_plain + 1);
    if (found == plain.end()) return false;
    // The copy matches the entry that the cache's lookup fills in, so both sides pay for handing
    // out a whole record.
    AchievementMetaEntry entry = found->second;
    benchmark::DoNotOptimize(entry);
    return entry.achievement_id == next_plain + 1;
  };
  bench::MeasureAgainstAnchor(state, 1000, ours, anchor);
}
BENCHMARK(BM_MetaById)->Arg(1000)->Arg(10000);

offline::SinglePendingAchievement Pending(const std::string& name,
                                          uint32_t value) {
  offline::SinglePendingAchievement entry;
  entry.set_name(name);
  entry.set_current_value(value);
  entry.set_max_value(1000000);
  return entry;
}

// One progress update with `n` entries pending; the whole record is
// re-encoded and written each time. The frame budget is 16 ms.
void AddPending(benchmark::State& state, AchievementSettingsOpener open) {
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  const int n = static_cast<int>(state.range(0));
  VelkOfflineAchievementCache store(
      CommonInfo::Instance(), [] { return 1700000000u; }, open);
  for (int i = 0; i < n; ++i)
    store.AddPendingAchievement(Pending(NameOf(i), 1));
  uint32_t value = 2;
  for (auto _ : state) {
    // The name is one already added (achievement_00005 when n is 10), and the value climbs from 2,
    // above the 1 used for filling, so each write carries new content.
    if (store.AddPendingAchievement(Pending(NameOf(n / 2), value++)) != 0) {
      state.SkipWithError("write failed");
      return;
    }
  }
}

void BM_AddPendingAchievementInMemory(benchmark::State& state) {
  AddPending(state, MemorySettingsOpener());
}
BENCHMARK(BM_AddPendingAchievementInMemory)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

void BM_AddPendingAchievementToFile(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "velk_achievement_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::u16string wide;
  for (char c : dir.string()) wide.push_back(static_cast<char16_t>(c));
  // The path must be in CommonInfo before AddPending builds its store. AddPending's store is local
  // and gone by the time the folder is removed below.
  CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath, wide);
  AddPending(state, LibrarySettingsOpener());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AddPendingAchievementToFile)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
