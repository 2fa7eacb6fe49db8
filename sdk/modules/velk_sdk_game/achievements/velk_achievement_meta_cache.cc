/*
 * Downloads the whole set of definitions into local maps and exchanges them for the current ones
 * under the lock, so a reader sees either the old set or the new one and no mixture.
 * DownloadAchievementMeta asks the refresh rule whether a download is due; RequestAchievementMeta
 * does the work, saves a copy to the offline store and reports a QoS record whatever the outcome.
 * The look-ups read what the last complete download left and start none themselves, so before the
 * first one they find nothing.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/achievements/definition_pages.h"
#include "sdk/modules/velk_sdk_game/achievements/meta_lookup.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosAchievement = 19607;
constexpr int32_t kQosKindMeta = 1;

}  // namespace

VelkAchievementMetaCache& VelkAchievementMetaCache::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkAchievementMetaCache* const cache = new VelkAchievementMetaCache(
      CommonInfo::Instance(), AchievementOutside::Library(),
      VelkOfflineAchievementCache::Instance());
  return *cache;
}

// `info` and `offline_store` are kept as references and must outlive the cache.
VelkAchievementMetaCache::VelkAchievementMetaCache(
    ICommonInfo& info, AchievementOutside outside,
    VelkOfflineAchievementCache& offline_store)
    : info_(info),
      outside_(std::move(outside)),
      offline_store_(offline_store) {}

// A failed first download leaves the rule unloaded, so the next call tries again on its own
// thread. The posted refresh holds `this` and references to `lock_` and `refresh_`, so the cache
// must exist until that task has run.
VelkResult VelkAchievementMetaCache::DownloadAchievementMeta() {
  return DownloadByRule(lock_, refresh_, outside_,
                        "[Achievement]first download achievement meta",
                        [this] { return RequestAchievementMeta(); });
}

VelkResult VelkAchievementMetaCache::RequestAchievementMeta() {
  const uint32_t start_tick = outside_.tick_ms();
  std::map<std::string, AchievementMetaEntry> by_name;
  // Filled per definition received, not per name kept: ids 3 and 9 both named "twice" leave two
  // entries here but one in `by_name`, the later.
  std::map<uint32_t, std::string> name_of_id;
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  const DefinitionDownload download = DownloadDefinitionPages(
      outside_,
      {"[Achievement]RequestAchievementMeta", "[Achievement]AchievementMeta",
       kErrorAchievement},
      game_id, kPageSize,
      [](GetStatsRequest* request) {
        return request->mutable_achievement_meta_req();
      },
      [](const GetStatsResponse& response) {
        return response.has_achievement_meta_rsp()
                   ? &response.achievement_meta_rsp()
                   : nullptr;
      },
      [](const AchievementMetaResponse& page) -> const auto& {
        // The declared reference return avoids copying the page's whole list.
        return page.achievement_meta();
      },
      [&](const AchievementMeta& meta) {
        AchievementMetaEntry entry;
        entry.achievement_id = meta.achievement_id();
        entry.name = meta.name();
        entry.display_name = meta.display_name();
        entry.description = meta.description();
        entry.achieved_icon_url = meta.achieved_icon_url();
        entry.unachieved_icon_url = meta.unachieved_icon_url();
        entry.process = meta.process();
        entry.hidden = meta.hidden();
        if (meta.has_unlock_value()) {
          entry.has_unlock_value = true;
          entry.unlock_value = meta.unlock_value();
        }
        // Comes before the move below, which empties `entry.name`.
        name_of_id[entry.achievement_id] = entry.name;
        by_name[entry.name] = std::move(entry);
      });
  const VelkResult result = download.result;

  // After a failed page the definitions of earlier pages are dropped with the locals, and the
  // rule's load time stays as it was.
  if (result == kSuccess) {
    offline::AchievementMetaInfo record;
    record.set_game_id(game_id);
    // Must run before `by_name` is moved into the table.
    for (const auto& [name, entry] : by_name) {
      offline::SingleAchievementMeta* meta = record.add_meta();
      meta->set_achievement_id(entry.achievement_id);
      meta->set_name(entry.name);
      meta->set_display_name(entry.display_name);
      meta->set_description(entry.description);
      meta->set_hidden(entry.hidden);
      meta->set_process(entry.process);
      // Set even when the backend sent none, so the stored record cannot tell an absent value from
      // 0; the entry's flag can.
      meta->set_unlock_value(entry.unlock_value);
      meta->set_achieved_icon_url(entry.achieved_icon_url);
      meta->set_unachieved_icon_url(entry.unachieved_icon_url);
    }
    offline_store_.SaveAchievementMeta(record);
    // Indexed before the lock; the old table goes after it.
    MetaTable<AchievementMetaEntry, &AchievementMetaEntry::achievement_id>
        table(std::move(by_name));
    std::lock_guard<std::mutex> hold(lock_);
    meta_.swap(table);
    name_of_id_.swap(name_of_id);
    // Same lock as the swaps, so the rule does not call the cache fresh before the new definitions
    // are in. The interval counts from the end of the download.
    refresh_.Loaded(outside_.now_seconds());
  }

  qos::QosRecord qos;
  qos.qos_id = kQosAchievement;
  // Readers of the record go by position, so the order is fixed: kind, call code, retcode, result,
  // total, elapsed milliseconds.
  qos.int_values = {kQosKindMeta,
                    download.call_code,
                    download.retcode,
                    result,
                    static_cast<int32_t>(download.total),
                    static_cast<int32_t>(outside_.tick_ms() - start_tick)};
  outside_.report_qos(qos);
  return result;
}

// Copies the entry out under the lock, so the caller's copy outlasts a later exchange.
VelkResult VelkAchievementMetaCache::GetAchievementMeta(
    const std::string& name, AchievementMetaEntry* out) {
  std::lock_guard<std::mutex> hold(lock_);
  return meta_.FindByName(name, out);
}

VelkResult VelkAchievementMetaCache::GetAchievementMetaById(
    uint32_t achievement_id, AchievementMetaEntry* out) {
  std::lock_guard<std::mutex> hold(lock_);
  return meta_.FindById(achievement_id, out);
}

// A name received under two ids is appended twice, so the list can be longer than
// GetAchievementMetaCount.
VelkResult VelkAchievementMetaCache::GetAllAchievementNames(
    std::vector<std::string>* names) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [id, name] : name_of_id_) names->push_back(name);
  return kSuccess;
}

uint32_t VelkAchievementMetaCache::GetAchievementMetaCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<uint32_t>(meta_.by_name().size());
}

}  // namespace velk
