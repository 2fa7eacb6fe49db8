// What stands behind one player's statistics object: the values as this
// object knows them, the writes not yet stored, and the requests, stores and
// resets that move them to and from "AchievementServer".
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATISTIC_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATISTIC_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_player_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"

namespace velk {

class Stats;

// The reads and writes run on the game's thread, requests and stores on pool
// workers, and they may overlap. `lock_` guards both maps; it is never held
// during a backend call, and the metadata cache's lock may be taken inside
// it, never the reverse.
class VelkPlayerStats::Impl
    : public std::enable_shared_from_this<VelkPlayerStats::Impl> {
 public:
  static constexpr uint32_t kPageSize = 300;

  struct VelkStatsInfo {
    uint32_t stats_id = 0;
    std::string name;
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    int32_t type = 0;  // velk::StatsMeta_ValueType
    int64_t int_value = 0;
    double float_value = 0;
    std::vector<double> avg_values;  // oldest first
  };

  Impl(ICommonInfo& info, AchievementOutside outside,
       VelkStatsMetaCache& meta_cache);

  VelkID GetVelkID();
  VelkResult AsyncRequestStats(const VelkString& user_data);
  VelkResult GetStatValue(const VelkString& name, double* data);
  VelkResult GetStatValue(const VelkString& name, int32_t* data);
  VelkResult SetStatValue(const VelkString& name, double data);
  VelkResult SetStatValue(const VelkString& name, int32_t data);
  VelkResult UpdateAverageStatValue(const VelkString& name, double data);
  VelkResult AsyncStoreStats(const VelkString& user_data);
  VelkResult ResetAllStats();

  void DoRequestStats(VelkString user_data);
  void DoStoreStats(std::vector<VelkStatsInfo> records, VelkString user_data);

  // The bound player; set once, when the public object is made.
  uint64_t velk_id = 0;

 private:
  // 4001 for another player, 8 offline, else 0.
  VelkResult CheckWritable();
  // 0 with the definition of `name` for a read into an int (`as_int`) or a
  // double; 2 (logged) or 8 otherwise, 2 also without an output.
  VelkResult ReadableMeta(bool has_out, const std::string& name, bool as_int,
                          StatsMetaEntry* meta);
  // 0 with the definition of `name` of `type`; 5 or 2 (logged) otherwise.
  VelkResult WritableMeta(const std::string& name, int32_t type,
                          const char* operation, StatsMetaEntry* meta);
  // Checks a Set's `record` (name, type, value) against its definition and
  // keeps it as written and pending; 0, 5 or 2.
  VelkResult PutWritten(VelkStatsInfo record);
  // Merges one received statistic into the value map; `lock_` held.
  void ApplyStats(const Stats& stats);
  // Puts sent records back unless a newer write of the same name waits.
  void Requeue(const std::vector<const VelkStatsInfo*>& records);

  ICommonInfo& info_;
  const AchievementOutside outside_;
  VelkStatsMetaCache& meta_cache_;
  std::mutex lock_;
  std::map<std::string, VelkStatsInfo> values_;
  std::map<std::string, VelkStatsInfo> pending_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_VELK_PLAYER_STATISTIC_H_
