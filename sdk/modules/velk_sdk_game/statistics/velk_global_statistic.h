// What stands behind the game-wide statistics object: one paged download of
// every global statistic with its history, kept by name for the reads.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATISTIC_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATISTIC_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"

namespace velk {

class GetGlobalStatsResponse;

struct GlobalStatsInfo {
  std::string name;
  uint32_t stats_id = 0;
  std::vector<std::pair<uint32_t, int64_t>> entries;  // timestamp, value
  // What the game reads: the current value, then the dated ones newest
  // first.
  std::vector<int64_t> values;
};

// The reads run on the game's thread, the request on a pool worker;
// requests do not exclude each other (the later rebuild wins). `lock_`
// guards `values_` only and is never held during a backend call; the
// metadata cache's lock is taken inside it, never the reverse.
class VelkGlobalStats::Impl
    : public std::enable_shared_from_this<VelkGlobalStats::Impl> {
 public:
  static constexpr uint32_t kPageSize = 1000;
  static constexpr uint32_t kHistoryDays = 60;
  static constexpr uint32_t kCurrentTimestamp = 0xFFFFFFFFu;

  Impl(ICommonInfo& info, AchievementOutside outside,
       VelkStatsMetaCache& meta_cache);

  VelkResult AsyncRequestGlobalStats(const VelkString& user_data);
  VelkResult GetGlobalStatValue(const VelkString& name, double* data);
  VelkResult GetGlobalStatValue(const VelkString& name, int64_t* data);
  VelkResult GetGlobalStatValueHistory(const VelkString& name, double* data,
                                       uint32_t data_size, int32_t* count);
  VelkResult GetGlobalStatValueHistory(const VelkString& name, int64_t* data,
                                       uint32_t data_size, int32_t* count);

  void DoRequestGlobalStats(VelkString user_data);

  // One page's statistics into `by_id` (a later id replaces an earlier
  // one); answers how many the page held.
  static uint32_t TakePage(const GetGlobalStatsResponse& page,
                           std::map<uint32_t, GlobalStatsInfo>* by_id);
  // Replaces the value map with the downloaded records: one per defined
  // statistic, named from its definition.
  void Rebuild(std::map<uint32_t, GlobalStatsInfo> by_id);

 private:
  // The values of `name` if it is defined as `type` and was downloaded;
  // 2 (logged as `tag`) otherwise. `lock_` held.
  VelkResult ValuesOf(const std::string& name, int32_t type, const char* tag,
                      bool log_absent, const std::vector<int64_t>** values);
  template <typename T>
  VelkResult ReadValue(const VelkString& name, T* data);
  template <typename T>
  VelkResult ReadHistory(const VelkString& name, T* data, uint32_t data_size,
                         int32_t* count);

  ICommonInfo& info_;
  const AchievementOutside outside_;
  VelkStatsMetaCache& meta_cache_;
  std::mutex lock_;
  std::map<std::string, GlobalStatsInfo> values_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_GLOBAL_STATISTIC_H_
