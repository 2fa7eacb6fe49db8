#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosKindMeta = 1;

}  // namespace

VelkStatsMetaCache& VelkStatsMetaCache::Instance() {
  static VelkStatsMetaCache cache(CommonInfo::Instance(),
                                  AchievementOutside::Library());
  return cache;
}

VelkStatsMetaCache::VelkStatsMetaCache(ICommonInfo& info,
                                       AchievementOutside outside)
    : info_(info), outside_(std::move(outside)) {}

VelkResult VelkStatsMetaCache::DownloadStatsMeta() {
  return DownloadByRule(lock_, refresh_, outside_,
                        "[Achievement]first download stats meta",
                        [this] { return RequestStatsMeta(); });
}

VelkResult VelkStatsMetaCache::RequestStatsMeta() {
  const uint32_t start_tick = outside_.tick_ms();
  std::map<std::string, StatsMetaEntry> by_name;
  uint32_t total = 0;
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  VelkResult result = kSuccess;
  int call_code = 0;
  int32_t retcode = 0;

  for (uint32_t start_id = 0;; start_id += kPageSize) {
    GetStatsRequest request;
    const std::string guid = StampNewSession(request.mutable_stamp());
    StatsMetaRequest* meta_req = request.mutable_stats_meta_req();
    meta_req->set_gameid(game_id);
    meta_req->set_start_id(start_id);
    meta_req->set_limit(kPageSize);
    VELK_LOGF_TRACE("[Stats]RequestStatsMeta stamp[%s]", guid.c_str());

    GetStatsResponse response;
    if (!InvokeStats(outside_, "AchievementServer.GetStats", request, &response,
                     &call_code)) {
      VELK_LOGF_ERROR("[Stats]RequestStatsMeta, invoke failed[%d], stamp[%s]",
                      call_code, guid.c_str());
      retcode = 1;
      result = kErrorNetworkError;
      break;
    }
    // A reply without the definitions asked for is no page: taking it as an
    // empty, complete download would wipe every definition.
    retcode = response.has_stats_meta_rsp()
                  ? response.stats_meta_rsp().retcode()
                  : static_cast<int32_t>(kErrorStats);
    if (retcode != 0) {
      VELK_LOGF_ERROR("[Stats]RequestStatsMeta, result failed[%d], stamp[%s]",
                      retcode, guid.c_str());
      result = kErrorStats;
      break;
    }
    VELK_LOGF_TRACE("[Stats]RequestStatsMeta stamp=%s, req=%s, rsp=%s",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    const auto& page = response.stats_meta_rsp().stats_meta();
    total += static_cast<uint32_t>(page.size());
    for (const StatsMeta& meta : page) {
      StatsMetaEntry entry;
      entry.stats_id = meta.stats_id();
      entry.name = meta.name();
      entry.type = meta.type();
      entry.default_value = meta.default_value();
      entry.window = meta.window() != 0 ? meta.window() : kDefaultWindow;
      VELK_LOGF_TRACE("[Stats]StatsMeta response, stamp[%s], meta[%s]",
                      guid.c_str(), meta.ShortDebugString().c_str());
      by_name[entry.name] = std::move(entry);
    }
    if (page.size() < static_cast<int>(kPageSize)) break;
  }

  if (result == kSuccess) {
    // Indexed before the lock; the old table goes after it.
    MetaTable<StatsMetaEntry, &StatsMetaEntry::stats_id> table(
        std::move(by_name));
    std::lock_guard<std::mutex> hold(lock_);
    meta_.swap(table);
    refresh_.Loaded(outside_.now_seconds());
  }

  ReportStatsQos(
      outside_,
      {kQosKindMeta, call_code, retcode, result, static_cast<int32_t>(total),
       static_cast<int32_t>(outside_.tick_ms() - start_tick)});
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
