#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"

#include "sdk/common/guid_string.h"
#include "sdk/common/velk_log.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosAchievement = 19607;
constexpr int32_t kQosKindMeta = 1;

}  // namespace

VelkAchievementMetaCache& VelkAchievementMetaCache::Instance() {
  static VelkAchievementMetaCache cache(
      CommonInfo::Instance(), AchievementOutside::Library(),
      VelkOfflineAchievementCache::Instance());
  return cache;
}

VelkAchievementMetaCache::VelkAchievementMetaCache(
    ICommonInfo& info, AchievementOutside outside,
    VelkOfflineAchievementCache& offline_store)
    : info_(info),
      outside_(std::move(outside)),
      offline_store_(offline_store) {}

VelkResult VelkAchievementMetaCache::DownloadAchievementMeta() {
  return DownloadByRule(lock_, refresh_, outside_,
                        "[Achievement]first download achievement meta",
                        [this] { return RequestAchievementMeta(); });
}

VelkResult VelkAchievementMetaCache::RequestAchievementMeta() {
  const uint32_t start_tick = outside_.tick_ms();
  std::map<std::string, AchievementMetaEntry> by_name;
  std::map<uint32_t, std::string> name_of_id;
  uint32_t total = 0;
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  VelkResult result = kSuccess;
  int call_code = 0;
  int32_t retcode = 0;

  for (uint32_t start_id = 0;; start_id += kPageSize) {
    GetStatsRequest request;
    std::string guid;
    GetGuidString(&guid);
    request.mutable_stamp()->mutable_session_id()->set_guid(guid);
    AchievementMetaRequest* meta_req = request.mutable_achievement_meta_req();
    meta_req->set_gameid(game_id);
    meta_req->set_start_id(start_id);
    meta_req->set_limit(kPageSize);
    VELK_LOGF_TRACE("[Achievement]RequestAchievementMeta stamp[%s]",
                    guid.c_str());

    GetStatsResponse response;
    int status = 0;
    int error = 0;
    const bool ok = outside_.invoke("AchievementServer.GetStats", request,
                                    &response, &status, &error);
    call_code = error != 0 ? error : status;
    if (!ok) {
      VELK_LOGF_ERROR(
          "[Achievement]RequestAchievementMeta, invoke failed[%d], stamp[%s]",
          call_code, guid.c_str());
      retcode = 1;
      result = kErrorNetworkError;
      break;
    }
    // A reply without the definitions asked for is no page: taking it as an
    // empty, complete download would wipe the cache and the offline copy.
    retcode = response.has_achievement_meta_rsp()
                  ? response.achievement_meta_rsp().retcode()
                  : static_cast<int32_t>(kErrorAchievement);
    if (retcode != 0) {
      VELK_LOGF_ERROR(
          "[Achievement]RequestAchievementMeta, result failed[%d], stamp[%s]",
          retcode, guid.c_str());
      result = kErrorAchievement;
      break;
    }
    VELK_LOGF_TRACE(
        "[Achievement]RequestAchievementMeta stamp=%s, req=%s, rsp=%s",
        guid.c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
    const auto& page = response.achievement_meta_rsp().achievement_meta();
    total += static_cast<uint32_t>(page.size());
    for (const AchievementMeta& meta : page) {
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
      VELK_LOGF_TRACE(
          "[Achievement]AchievementMeta response, stamp[%s], meta[%s]",
          guid.c_str(), meta.ShortDebugString().c_str());
      name_of_id[entry.achievement_id] = entry.name;
      by_name[entry.name] = std::move(entry);
    }
    if (page.size() < static_cast<int>(kPageSize)) break;
  }

  if (result == kSuccess) {
    offline::AchievementMetaInfo record;
    record.set_game_id(game_id);
    for (const auto& [name, entry] : by_name) {
      offline::SingleAchievementMeta* meta = record.add_meta();
      meta->set_achievement_id(entry.achievement_id);
      meta->set_name(entry.name);
      meta->set_display_name(entry.display_name);
      meta->set_description(entry.description);
      meta->set_hidden(entry.hidden);
      meta->set_process(entry.process);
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
    refresh_.Loaded(outside_.now_seconds());
  }

  qos::QosRecord qos;
  qos.qos_id = kQosAchievement;
  qos.int_values = {kQosKindMeta,
                    call_code,
                    retcode,
                    result,
                    static_cast<int32_t>(total),
                    static_cast<int32_t>(outside_.tick_ms() - start_tick)};
  outside_.report_qos(qos);
  return result;
}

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
