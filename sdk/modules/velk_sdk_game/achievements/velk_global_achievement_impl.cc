/*
 * Turns a posted request into a ranked list of unlock rates. The worker refreshes the achievement
 * definitions, pages through the unlock counts, asks for the player count, and then swaps a
 * finished list into `rates_`. The game reads that list by name or by rank under `lock_`. A failed
 * request leaves the previous list in place, and success and failure alike end in one event and
 * one QoS record.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement_impl.h"

#include <algorithm>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_achievement.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosAchievement = 19607;
// First of the six values in the record: kind, failure code of the last page call, retcode,
// status, unlock entries received, elapsed milliseconds.
constexpr int32_t kQosKindGlobal = 4;

}  // namespace

VelkGlobalAchievement::Impl::Impl(ICommonInfo& info, AchievementOutside outside,
                                  VelkAchievementMetaCache& meta_cache)
    : info_(info), outside_(std::move(outside)), meta_cache_(meta_cache) {}

// kSuccess means only that the task was posted; the outcome arrives with the event.
VelkResult VelkGlobalAchievement::Impl::AsyncRequestAchievement(
    const VelkString& user_data) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  // The task owns a share of this object, so it can run after the public object is released.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post(
      [self, user_data] { self->DoRequestGlobalAchievement(user_data); });
  return kSuccess;
}

VelkResult VelkGlobalAchievement::Impl::GetGlobalAchievedPercent(
    const VelkString& name, double* percent) {
  if (percent == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  const std::string wanted(name.c_str(), name.size());
  std::lock_guard<std::mutex> hold(lock_);
  for (const Rate& rate : rates_) {
    if (rate.name == wanted) {
      *percent = rate.rate;
      return kSuccess;
    }
  }
  // An unknown name and a list not yet filled give the same answer, and `*percent` stays as it
  // was.
  return kFailure;
}

VelkResult VelkGlobalAchievement::Impl::GetGlobalAchievedPercentDescending(
    int32_t index, VelkString* name, double* percent) {
  if (name == nullptr || percent == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::lock_guard<std::mutex> hold(lock_);
  // With six rates the valid indexes are 0 to 5; -1 and 6 are both out of range, as is 0 while the
  // list is empty.
  if (index < 0 || static_cast<size_t>(index) >= rates_.size()) {
    return kErrorAchievementOutofRange;
  }
  const Rate& rate = rates_[static_cast<size_t>(index)];
  name->assign(rate.name.c_str(), static_cast<uint32_t>(rate.name.size()));
  *percent = rate.rate;
  return kSuccess;
}

void VelkGlobalAchievement::Impl::DoRequestGlobalAchievement(
    const VelkString& user_data) {
  const uint32_t start_tick = outside_.tick_ms();
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  VelkResult status = kSuccess;
  // The 1 in both codes marks a step that was not reached: when the definitions fail, the record
  // starts 4, 1, 1.
  int error_code = 1;
  int32_t last_retcode = 1;
  uint32_t received = 0;
  std::vector<Rate> work;

  // Definitions come first because the backend reports ids while the list needs names. A failure
  // here skips the page loop.
  status = meta_cache_.DownloadAchievementMeta();
  // Pages start at 0, 300, 600 and so on, until one holds fewer than 300 entries. Exactly 300
  // entries therefore cost a second, empty page.
  for (uint32_t start_id = 0; status == kSuccess; start_id += kPageSize) {
    GetGlobalAchievedNumberRequest request;
    service::ServiceCall call(outside_);
    call.Stamp(request.mutable_stamp());
    const std::string& guid = call.guid();
    request.set_gameid(game_id);
    request.set_start_id(start_id);
    request.set_limit(kPageSize);
    VELK_LOGF_TRACE("[Achievement]DoRequestGlobalAchievement stamp[%s]",
                    guid.c_str());
    GetGlobalAchievedNumberResponse response;
    const bool ok = call.Call("AchievementServer.GetGlobalAchievedNumber",
                              request, &response);
    // Read after successful calls too, since the success record carries it as well.
    error_code = call.failure_code();
    if (!ok) {
      VELK_LOGF_ERROR(
          "[Achievement]DoRequestGlobalAchievement, invoke failed[%d], "
          "stamp[%s]",
          error_code, guid.c_str());
      // Entries from earlier pages stay in `work` but are not used, because only a successful
      // status leads to the list.
      status = kErrorNetworkError;
      break;
    }
    last_retcode = response.retcode();
    if (last_retcode != 0) {
      VELK_LOGF_ERROR(
          "[Achievement]DoRequestGlobalAchievement, result failed[%d], "
          "stamp[%s]",
          last_retcode, guid.c_str());
      status = kErrorAchievement;
      break;
    }
    VELK_LOGF_TRACE(
        "[Achievement]DoRequestGlobalAchievement stamp=%s, req=%s, rsp=%s",
        guid.c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
    received += static_cast<uint32_t>(response.achieved_number_size());
    for (const AchievedNumber& item : response.achieved_number()) {
      Rate rate;
      rate.achievement_id = item.achievement_id();
      rate.achieved_number = item.number();
      work.push_back(rate);
    }
    if (response.achieved_number_size() < static_cast<int>(kPageSize)) break;
  }

  // Handed over as a raw pointer to fire_event below and not touched after that.
  auto* event = new velk_event::GlobalAchievementReceived();
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  event->count = 0;
  qos::QosRecord qos;
  qos.qos_id = kQosAchievement;

  int32_t count_answer = 0;
  if (status != kSuccess) {
    VELK_LOG_ERROR("[Achievement]DoRequestGlobalAchievement fail");
    event->result = status;
    qos.int_values = {kQosKindGlobal, error_code, last_retcode, status,
                      static_cast<int32_t>(received)};
  } else {
    uint32_t player_count = 0;
    // A failure here puts the query's own answer in the retcode slot, while the failure code is
    // still that of the last page call.
    count_answer = QueryGamePlayerCount(&player_count);
    if (count_answer != 0) {
      VELK_LOG_ERROR(
          "[Achievement]DoRequestGlobalAchievement, query player count fail");
      event->result = kErrorAchievement;
      qos.int_values = {kQosKindGlobal, error_code, count_answer,
                        kErrorAchievement, static_cast<int32_t>(received)};
    } else {
      std::vector<std::string> names;
      // Starts as every defined name; each reported one is struck out below, so what remains is
      // the unreported ones.
      meta_cache_.GetAllAchievementNames(&names);
      std::vector<Rate> rates;
      for (Rate& entry : work) {
        AchievementMetaEntry meta;
        if (meta_cache_.GetAchievementMetaById(entry.achievement_id, &meta) !=
            kSuccess) {
          VELK_LOGF_ERROR(
              "[Achievement]DoRequestGlobalAchievement, meta[%u] doesn't "
              "exist",
              entry.achievement_id);
          // The entry is left out of the list but has already been counted in `received`.
          continue;
        }
        entry.player_count = player_count;
        entry.name = meta.name;
        if (player_count == 0) {
          entry.rate = 0.0;
        } else if (entry.achieved_number >= player_count) {
          // Capped, as the two numbers come from separate calls and may disagree: 250 unlocks
          // among 200 players give 1.0, and 50 give 0.25.
          entry.rate = 1.0;
        } else {
          entry.rate = static_cast<double>(entry.achieved_number) /
                       static_cast<double>(player_count);
        }
        auto named = std::find(names.begin(), names.end(), entry.name);
        if (named != names.end()) names.erase(named);
        rates.push_back(std::move(entry));
      }
      for (const std::string& name : names) {
        Rate unreported;
        unreported.name = name;
        unreported.player_count = player_count;
        rates.push_back(std::move(unreported));
      }
      // Stable, so equal rates keep their order: reported entries in reply order, then unreported
      // ones.
      std::stable_sort(
          rates.begin(), rates.end(),
          [](const Rate& a, const Rate& b) { return a.rate > b.rate; });
      event->result = kSuccess;
      // Taken before the swap, after which `rates` holds the old list.
      event->count = static_cast<int32_t>(rates.size());
      {
        // The lock covers only the swap; the old list is freed after it is released.
        std::lock_guard<std::mutex> hold(lock_);
        rates_.swap(rates);
      }
      qos.int_values = {kQosKindGlobal, error_code, 0, 0,
                        static_cast<int32_t>(received)};
    }
  }
  // Out of the lock: the event and the record reach outside code.
  outside_.fire_event(
      velk_event::GlobalAchievementReceived::kInternalVelkEventEventId, event);
  // Unsigned subtraction stays right when the tick wraps: from 4294967290 to 10 is 16. Time spent
  // in fire_event is included.
  qos.int_values.push_back(
      static_cast<int32_t>(outside_.tick_ms() - start_tick));
  outside_.report_qos(qos);
}

// Writes `*count` only when it answers 0.
int32_t VelkGlobalAchievement::Impl::QueryGamePlayerCount(uint32_t* count) {
  GetPlayerNumberRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(info_.GetLongValue(common_info_key::kGameId));
  VELK_LOGF_TRACE("[Achievement]DoRequestGlobalAchievement stamp[%s]",
                  guid.c_str());
  GetPlayerNumberResponse response;
  const bool ok =
      call.Call("AchievementServer.GetPlayerNumber", request, &response);
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]QueryGamePlayerCount, invoke failed[%d], stamp[%s]",
        call.failure_code(), guid.c_str());
    return kErrorNetworkError;
  }
  if (response.retcode() != 0) {
    VELK_LOGF_ERROR(
        "[Achievement]QueryGamePlayerCount, result failed[%d], stamp[%s]",
        response.retcode(), guid.c_str());
    // Passed on unchanged so that the QoS record shows the backend's own code.
    return response.retcode();
  }
  VELK_LOGF_TRACE("[Achievement]QueryGamePlayerCount stamp=%s, req=%s, rsp=%s",
                  guid.c_str(), request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
  *count = response.online_number() + response.offline_number();
  return 0;
}

}  // namespace velk
