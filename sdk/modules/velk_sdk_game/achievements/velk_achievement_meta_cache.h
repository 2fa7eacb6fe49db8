// The running game's achievement definitions for the whole process: paged
// downloads from "AchievementServer.GetStats", refreshed once an hour in the
// background, mirrored into the offline store after each complete download,
// and looked up by name and by id.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_META_CACHE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_META_CACHE_H_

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
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"

namespace velk {

struct AchievementMetaEntry {
  uint32_t achievement_id = 0;
  std::string name;
  std::string display_name;
  std::string description;
  std::string achieved_icon_url;
  std::string unachieved_icon_url;
  bool process = false;
  bool hidden = false;
  bool has_unlock_value = false;
  uint32_t unlock_value = 0;  // 0 when the backend sent none
};

// Any thread. `lock_` guards the definitions, the id order and `refresh_`; it
// is never held during a backend call, so downloads may overlap (the later
// exchange wins).
class VelkAchievementMetaCache {
 public:
  static constexpr uint32_t kRefreshIntervalSeconds = 3600;
  static constexpr uint32_t kPageSize = 300;

  static VelkAchievementMetaCache& Instance();

  VelkAchievementMetaCache(ICommonInfo& info, AchievementOutside outside,
                           VelkOfflineAchievementCache& offline_store);
  VelkAchievementMetaCache(const VelkAchievementMetaCache&) = delete;
  VelkAchievementMetaCache& operator=(const VelkAchievementMetaCache&) = delete;

  // Loads on first use (on the calling thread); once stale, starts one
  // background download and answers 0 at once.
  VelkResult DownloadAchievementMeta();
  // The whole download: 0, 5 (transport) or 5000 (backend's retcode, or a
  // reply without the definitions asked for). A failure changes nothing.
  VelkResult RequestAchievementMeta();

  // 0 found, 1 not.
  VelkResult GetAchievementMeta(const std::string& name,
                                AchievementMetaEntry* out);
  // The first entry in name order with that id.
  VelkResult GetAchievementMetaById(uint32_t achievement_id,
                                    AchievementMetaEntry* out);
  // Appends the names in id order; 0.
  VelkResult GetAllAchievementNames(std::vector<std::string>* names);
  uint32_t GetAchievementMetaCount();

 private:
  ICommonInfo& info_;
  const AchievementOutside outside_;
  VelkOfflineAchievementCache& offline_store_;
  std::mutex lock_;
  RefreshRule refresh_{kRefreshIntervalSeconds};
  MetaTable<AchievementMetaEntry, &AchievementMetaEntry::achievement_id> meta_;
  std::map<uint32_t, std::string> name_of_id_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_META_CACHE_H_
