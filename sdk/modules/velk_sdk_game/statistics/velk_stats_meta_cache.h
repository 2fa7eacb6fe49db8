// The running game's statistic definitions for the whole process: paged
// downloads from "AchievementServer.GetStats", refreshed once an hour in the
// background, and looked up by name and by id.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATS_META_CACHE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATS_META_CACHE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/achievements/meta_lookup.h"
#include "sdk/modules/velk_sdk_game/achievements/refresh_rule.h"

namespace velk {

struct StatsMetaEntry {
  uint32_t stats_id = 0;
  std::string name;
  int32_t type = 0;  // velk::StatsMeta_ValueType; 0 NONE
  int64_t default_value = 0;
  uint32_t window = 100;  // samples an AVG statistic averages
};

// Any thread. `lock_` guards the table and `refresh_`; it is never held during
// a backend call, so downloads may overlap (the later exchange wins).
class VelkStatsMetaCache {
 public:
  static constexpr uint32_t kRefreshIntervalSeconds = 3600;
  static constexpr uint32_t kPageSize = 300;
  static constexpr uint32_t kDefaultWindow = 100;

  static VelkStatsMetaCache& Instance();

  VelkStatsMetaCache(ICommonInfo& info, AchievementOutside outside);
  VelkStatsMetaCache(const VelkStatsMetaCache&) = delete;
  VelkStatsMetaCache& operator=(const VelkStatsMetaCache&) = delete;

  // Loads on first use (on the calling thread); once stale, starts one
  // background download and answers 0 at once.
  VelkResult DownloadStatsMeta();
  // The whole download: 0, 5 (transport) or 4000 (the backend's retcode, or
  // a reply without the definitions asked for). A failure changes nothing.
  VelkResult RequestStatsMeta();

  // 0 found (copied to `out`), 1 not (`out` untouched).
  VelkResult GetStatsMeta(const std::string& name, StatsMetaEntry* out);
  // The first entry in name order with that id.
  VelkResult GetStatsMetaById(uint32_t stats_id, StatsMetaEntry* out);
  // Appends the names in name order; 0.
  VelkResult GetAllStatsNames(std::vector<std::string>* names);

 private:
  ICommonInfo& info_;
  const AchievementOutside outside_;
  std::mutex lock_;
  RefreshRule refresh_{kRefreshIntervalSeconds};
  MetaTable<StatsMetaEntry, &StatsMetaEntry::stats_id> meta_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_STATS_META_CACHE_H_
