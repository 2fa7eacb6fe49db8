/*
 * Fetches the global statistics page by page and answers reads from the copy it keeps. A request
 * is posted as a task, which loads the statistic definitions, collects every page, rebuilds the
 * table of values by name and then fires one event with the outcome. Reads never call the backend:
 * they look the name up under the lock, so they find nothing until a first request has succeeded.
 * A failed request leaves the earlier values in place.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_global_statistic.h"

#include <algorithm>
#include <type_traits>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosKindGlobal = 4;

// Maps double to the FLOAT type and any other type to INT. A statistic of a third type, such as
// AVG, matches neither and is refused by the type check in ValuesOf.
template <typename T>
constexpr int32_t TypeOf() {
  return std::is_same_v<T, double> ? StatsMeta::STATS_VALUE_TYPE_FLOAT
                                   : StatsMeta::STATS_VALUE_TYPE_INT;
}

}  // namespace

VelkGlobalStats::Impl::Impl(ICommonInfo& info, AchievementOutside outside,
                            VelkStatsMetaCache& meta_cache)
    : info_(info), outside_(std::move(outside)), meta_cache_(meta_cache) {}

// Success means only that the task was posted; the outcome of the request comes with the event.
VelkResult VelkGlobalStats::Impl::AsyncRequestGlobalStats(
    const VelkString& user_data) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  // The task holds a shared pointer, so the object lives until the task has run even if its owner
  // lets go earlier. This needs the object to be owned by a shared pointer already.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, user_data] { self->DoRequestGlobalStats(user_data); });
  return kSuccess;
}

// The caller must hold the lock for this call and for as long as it uses the returned pointer,
// which points into the table that Rebuild clears. The definition is checked first, so an unknown
// name or a wrong type is told apart in the log, though the result code is the same.
VelkResult VelkGlobalStats::Impl::ValuesOf(
    const std::string& name, int32_t type, const char* tag, bool log_absent,
    const std::vector<int64_t>** values) {
  StatsMetaEntry meta;
  if (meta_cache_.GetStatsMeta(name, &meta) != kSuccess) {
    VELK_LOGF_ERROR("[Stats]%s, can't find stats meta[%s]", tag, name.c_str());
    return kErrorInvalidParam;
  }
  if (meta.type != type) {
    VELK_LOGF_ERROR(
        "[Stats]%s, stats[%s] isn't %s type", tag, name.c_str(),
        type == StatsMeta::STATS_VALUE_TYPE_FLOAT ? "double" : "int");
    return kErrorInvalidParam;
  }
  auto found = values_.find(name);
  if (found == values_.end()) {
    if (log_absent) {
      VELK_LOGF_ERROR("[Stats]%s, can't find stats[%s]", tag, name.c_str());
    }
    return kErrorInvalidParam;
  }
  *values = &found->second.values;
  return kSuccess;
}

template <typename T>
VelkResult VelkGlobalStats::Impl::ReadValue(const VelkString& name, T* data) {
  if (data == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::lock_guard<std::mutex> hold(lock_);
  const std::vector<int64_t>* values = nullptr;
  const VelkResult found = ValuesOf(std::string(name.c_str()), TypeOf<T>(),
                                    "GetGlobalStat", true, &values);
  if (found != kSuccess) return found;
  *data = values->empty() ? T{0} : static_cast<T>(values->front());
  return kSuccess;
}

// Both outputs may be null, so a caller can ask for the count first and size its buffer from it.
// The count is the number of values held, not copied: with three values and room for two, two are
// written and the count is 3.
template <typename T>
VelkResult VelkGlobalStats::Impl::ReadHistory(const VelkString& name, T* data,
                                              uint32_t data_size,
                                              int32_t* count) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::lock_guard<std::mutex> hold(lock_);
  const std::vector<int64_t>* values = nullptr;
  const VelkResult found = ValuesOf(std::string(name.c_str()), TypeOf<T>(),
                                    "GetGlobalStatHistory", false, &values);
  if (found != kSuccess) return found;
  if (data != nullptr) {
    const size_t copied = std::min<size_t>(data_size, values->size());
    for (size_t i = 0; i < copied; ++i) data[i] = static_cast<T>((*values)[i]);
  }
  if (count != nullptr) *count = static_cast<int32_t>(values->size());
  return kSuccess;
}

VelkResult VelkGlobalStats::Impl::GetGlobalStatValue(const VelkString& name,
                                                     double* data) {
  return ReadValue(name, data);
}

VelkResult VelkGlobalStats::Impl::GetGlobalStatValue(const VelkString& name,
                                                     int64_t* data) {
  return ReadValue(name, data);
}

VelkResult VelkGlobalStats::Impl::GetGlobalStatValueHistory(
    const VelkString& name, double* data, uint32_t data_size, int32_t* count) {
  return ReadHistory(name, data, data_size, count);
}

VelkResult VelkGlobalStats::Impl::GetGlobalStatValueHistory(
    const VelkString& name, int64_t* data, uint32_t data_size, int32_t* count) {
  return ReadHistory(name, data, data_size, count);
}

// Adds one page to the records gathered so far; an id seen before replaces its earlier record. The
// return value counts the entries of the page, repeats included, because the caller uses it to
// tell a full page from the last one.
uint32_t VelkGlobalStats::Impl::TakePage(
    const GetGlobalStatsResponse& page,
    std::map<uint32_t, GlobalStatsInfo>* by_id) {
  for (const GlobalStats& stat : page.stats()) {
    GlobalStatsInfo record;
    record.stats_id = stat.stats_id();
    record.entries.reserve(static_cast<size_t>(stat.value_size()));
    for (const GlobalStats_Value& entry : stat.value()) {
      record.entries.emplace_back(entry.timestamp(), entry.value());
    }
    (*by_id)[record.stats_id] = std::move(record);
  }
  return static_cast<uint32_t>(page.stats_size());
}

void VelkGlobalStats::Impl::Rebuild(std::map<uint32_t, GlobalStatsInfo> by_id) {
  // Fetched before the lock: the cache's lock is never taken around ours.
  std::vector<std::string> unlisted;
  // Starts as all defined names. Each one that gets a record below is struck out, and the rest
  // receive a single zero, so every defined statistic can be read after a successful request.
  meta_cache_.GetAllStatsNames(&unlisted);
  std::lock_guard<std::mutex> hold(lock_);
  values_.clear();
  for (auto& [id, record] : by_id) {
    StatsMetaEntry meta;
    // Reads go by name, so a record whose id has no definition cannot be reached and is dropped.
    if (meta_cache_.GetStatsMetaById(id, &meta) != kSuccess) continue;
    record.name = meta.name;
    // Newest first, as readers take the front value as the current one. If the front entry does
    // not carry the current timestamp, a zero is put before it: past values 5 and 3 become 0, 5,
    // 3. A record without entries stays empty, and ReadValue answers 0 for it.
    std::sort(record.entries.begin(), record.entries.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    record.values.reserve(record.entries.size() + 1);
    if (!record.entries.empty() &&
        record.entries.front().first != kCurrentTimestamp) {
      record.values.push_back(0);
    }
    for (const auto& [timestamp, value] : record.entries) {
      record.values.push_back(value);
    }
    auto named = std::find(unlisted.begin(), unlisted.end(), record.name);
    if (named != unlisted.end()) unlisted.erase(named);
    values_[record.name] = std::move(record);
  }
  for (const std::string& name : unlisted) {
    GlobalStatsInfo record;
    record.name = name;
    record.values = {0};
    values_[name] = std::move(record);
  }
}

void VelkGlobalStats::Impl::DoRequestGlobalStats(VelkString user_data) {
  const uint32_t start_tick = outside_.tick_ms();
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  auto* event = new velk_event::GlobalStatsRequestReceived();
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;

  // Without definitions the ids could not be turned into names, so the request ends here with its
  // event and without a QoS record.
  if (meta_cache_.DownloadStatsMeta() != kSuccess) {
    event->result = kErrorStats;
    outside_.fire_event(
        velk_event::GlobalStatsRequestReceived::kInternalVelkEventEventId,
        event);
    return;
  }

  // Pages are gathered here and not in the table, so readers never see a half-loaded set and a
  // failure midway changes nothing.
  std::map<uint32_t, GlobalStatsInfo> by_id;
  VelkResult result = kSuccess;
  int call_code = 0;
  // Stays 1 when a call brings no reply, so the QoS record does not show a server success.
  int32_t retcode = 1;
  uint32_t total = 0;
  // The start moves on by a whole page each round, and the loop ends at the first page that is not
  // full. If the last page happens to be exactly full, one more call is made and returns none.
  for (uint32_t start_id = 0;; start_id += kPageSize) {
    service::ServiceCall call(outside_);
    GetGlobalStatsRequest request;
    call.Stamp(request.mutable_stamp());
    const std::string& guid = call.guid();
    request.set_gameid(game_id);
    request.set_history_days(kHistoryDays);
    request.set_start_id(start_id);
    request.set_limit(kPageSize);
    VELK_LOGF_TRACE("[Stats]DoRequestGlobalStats stamp[%s]", guid.c_str());

    GetGlobalStatsResponse response;
    const bool ok =
        call.Call("AchievementServer.GetGlobalStats", request, &response);
    call_code = call.failure_code();
    if (!ok) {
      VELK_LOGF_ERROR(
          "[Stats]DoRequestGlobalStats, invoke failed[%d], stamp[%s]",
          call_code, guid.c_str());
      retcode = 1;
      result = kErrorNetworkError;
      break;
    }
    retcode = response.retcode();
    if (retcode != 0) {
      VELK_LOGF_ERROR(
          "[Stats]DoRequestGlobalStats, result failed[%d], stamp[%s]", retcode,
          guid.c_str());
      result = kErrorAchievement;
      break;
    }
    VELK_LOGF_TRACE("[Stats]DoRequestGlobalStats stamp=%s, req=%s, rsp=%s",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    const uint32_t held = TakePage(response, &by_id);
    total += held;
    if (held < kPageSize) break;
  }
  // Done before the event is fired, so a handler that reads values at once finds the new ones.
  if (result == kSuccess) Rebuild(std::move(by_id));

  event->result = result;
  outside_.fire_event(
      velk_event::GlobalStatsRequestReceived::kInternalVelkEventEventId, event);
  // The codes are those of the last page asked for, while the total covers all pages taken, also
  // when a later one failed.
  outside_.report_qos(StatsQos(
      {kQosKindGlobal, call_code, retcode, result, static_cast<int32_t>(total),
       static_cast<int32_t>(outside_.tick_ms() - start_tick)}));
}

}  // namespace velk
