/*
 * Keeps the running game's statistic definitions in memory and looks them up. DownloadStatsMeta
 * leaves it to the shared refresh rule whether a download is due; RequestStatsMeta then collects
 * the pages in a local map and swaps the finished table in only when the whole download succeeded.
 * Lookups therefore see the old table or the new one, not a mixture.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/achievements/definition_pages.h"
#include "sdk/modules/velk_sdk_game/achievements/meta_lookup.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosKindMeta = 1;

}  // namespace

VelkStatsMetaCache& VelkStatsMetaCache::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkStatsMetaCache* const cache = new VelkStatsMetaCache(
      CommonInfo::Instance(), AchievementOutside::Library());
  return *cache;
}

VelkStatsMetaCache::VelkStatsMetaCache(ICommonInfo& info,
                                       AchievementOutside outside)
    : info_(info), outside_(std::move(outside)) {}

// RequestStatsMeta takes `lock_` itself and std::mutex is not recursive, so the download has to
// run with the lock free. The lambda holds a bare `this`: a cache must outlive the background
// download it starts.
VelkResult VelkStatsMetaCache::DownloadStatsMeta() {
  return DownloadByRule(lock_, refresh_, outside_,
                        "[Achievement]first download stats meta",
                        [this] { return RequestStatsMeta(); });
}

VelkResult VelkStatsMetaCache::RequestStatsMeta() {
  const uint32_t start_tick = outside_.tick_ms();
  std::map<std::string, StatsMetaEntry> by_name;
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  const DefinitionDownload download = DownloadDefinitionPages(
      outside_, {"[Stats]RequestStatsMeta", "[Stats]StatsMeta", kErrorStats},
      game_id, kPageSize,
      [](GetStatsRequest* request) {
        return request->mutable_stats_meta_req();
      },
      [](const GetStatsResponse& response) {
        // Null marks a reply without definitions, which fails the download instead of passing for
        // an empty page.
        return response.has_stats_meta_rsp() ? &response.stats_meta_rsp()
                                             : nullptr;
      },
      [](const StatsMetaResponse& page) -> const auto& {
        return page.stats_meta();
      },
      [&](const StatsMeta& meta) {
        StatsMetaEntry entry;
        entry.stats_id = meta.stats_id();
        entry.name = meta.name();
        entry.type = meta.type();
        entry.default_value = meta.default_value();
        // A window of 0 means none was given: 0 becomes 100, 5 stays 5.
        entry.window = meta.window() != 0 ? meta.window() : kDefaultWindow;
        // The key is copied before the assignment empties `entry`, as std::move alone moves
        // nothing. A repeated name replaces the earlier definition.
        by_name[entry.name] = std::move(entry);
      });
  const VelkResult result = download.result;

  if (result == kSuccess) {
    // Indexed before the lock; the old table goes after it.
    MetaTable<StatsMetaEntry, &StatsMetaEntry::stats_id> table(
        std::move(by_name));
    std::lock_guard<std::mutex> hold(lock_);
    meta_.swap(table);
    // Marked on success only, so a failed first download is tried again on the next use.
    refresh_.Loaded(outside_.now_seconds());
  }

  // Failures are recorded too. The unsigned difference survives a wrap of the tick: from
  // 0xFFFFFFF0 to 0x10 is 32 ms.
  outside_.report_qos(
      StatsQos({kQosKindMeta, download.call_code, download.retcode, result,
                static_cast<int32_t>(download.total),
                static_cast<int32_t>(outside_.tick_ms() - start_tick)}));
  return result;
}

VelkResult VelkStatsMetaCache::GetStatsMeta(const std::string& name,
                                            StatsMetaEntry* out) {
  std::lock_guard<std::mutex> hold(lock_);
  return meta_.FindByName(name, out);
}

VelkResult VelkStatsMetaCache::GetStatsMetaById(uint32_t stats_id,
                                                StatsMetaEntry* out) {
  std::lock_guard<std::mutex> hold(lock_);
  return meta_.FindById(stats_id, out);
}

VelkResult VelkStatsMetaCache::GetAllStatsNames(
    std::vector<std::string>* names) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [name, entry] : meta_.by_name()) names->push_back(name);
  return kSuccess;
}

}  // namespace velk
