/*
 * Keeps one player's statistics in memory and exchanges them with the backend. Reads answer from
 * values_ or, where nothing is held, from the statistic's definition. Writes go into values_ and
 * also into pending_, which a store empties and sends from posted work; a request downloads the
 * whole list and replaces values_. lock_ guards both maps and is not held during the store,
 * request and reset calls. ApplyStats looks into the metadata cache while lock_ is held, so the
 * cache must never wait for this lock.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_player_statistic.h"

#include <limits>
#include <set>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

// Sent as the first number of a QoS record to tell the operations apart, so a new kind needs a
// number of its own.
constexpr int32_t kQosKindStore = 2;
constexpr int32_t kQosKindRequest = 3;

// Names end at their first zero byte.
std::string NameOf(const VelkString& name) { return std::string(name.c_str()); }

}  // namespace

VelkPlayerStats::Impl::Impl(ICommonInfo& info, AchievementOutside outside,
                            VelkStatsMetaCache& meta_cache)
    : info_(info), outside_(std::move(outside)), meta_cache_(meta_cache) {}

VelkID VelkPlayerStats::Impl::GetVelkID() { return VelkID(velk_id); }

// The player check comes first: writing to another player's statistics while offline answers the
// other-player error, not the offline one. The id is read from the common info on each call, so
// the answer follows a change there.
VelkResult VelkPlayerStats::Impl::CheckWritable() {
  if (velk_id != info_.GetLongValue(common_info_key::kVelkId)) {
    return kErrorStatsDontSetOtherPlayerStat;
  }
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  return kSuccess;
}

// The gate of both reads, passed before lock_ is taken. It checks the output pointer, the offline
// state, the name and the type in that order, and leaves the definition in meta for the caller's
// default and type. Unlike WritableMeta it does not ask for a download first, so a read can fail
// for a name that a write would accept.
VelkResult VelkPlayerStats::Impl::ReadableMeta(bool has_out,
                                               const std::string& name,
                                               bool as_int,
                                               StatsMetaEntry* meta) {
  if (!has_out) return kErrorInvalidParam;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (meta_cache_.GetStatsMeta(name, meta) != kSuccess) {
    VELK_LOGF_ERROR("[Stats]GetStats, meta[%s] doesn't exist", name.c_str());
    return kErrorInvalidParam;
  }
  // The double read serves two types, FLOAT and AVG; the int read takes INT alone. There is no
  // conversion between them.
  const bool fits = as_int ? meta->type == StatsMeta::STATS_VALUE_TYPE_INT
                           : meta->type == StatsMeta::STATS_VALUE_TYPE_FLOAT ||
                                 meta->type == StatsMeta::STATS_VALUE_TYPE_AVG;
  if (!fits) {
    VELK_LOGF_ERROR("[Stats]GetStats, stats[%s] is not %s type", name.c_str(),
                    as_int ? "int" : "double/avg");
    return kErrorInvalidParam;
  }
  return kSuccess;
}

// A FLOAT answers its stored value or the default from the definition. An AVG answers the mean of
// its kept samples, so 2, 4 and 9 give 15 / 3 = 5; without samples it is 0, and the default is not
// consulted.
VelkResult VelkPlayerStats::Impl::GetStatValue(const VelkString& name,
                                               double* data) {
  const std::string key = NameOf(name);
  StatsMetaEntry meta;
  const VelkResult readable = ReadableMeta(data != nullptr, key, false, &meta);
  if (readable != kSuccess) return readable;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = values_.find(key);
  if (meta.type == StatsMeta::STATS_VALUE_TYPE_FLOAT) {
    *data = found != values_.end() ? found->second.float_value
                                   : static_cast<double>(meta.default_value);
    return kSuccess;
  }
  *data = 0;
  // A record can exist with an empty sample list, for instance after the backend answered none;
  // without the second test this would divide by zero.
  if (found != values_.end() && !found->second.avg_values.empty()) {
    double sum = 0;
    for (double sample : found->second.avg_values) sum += sample;
    *data = sum / static_cast<double>(found->second.avg_values.size());
  }
  return kSuccess;
}

// The default from the definition passes the same range check as a stored value. 2147483647 is
// answered, 2147483648 is refused with *data left as it was.
VelkResult VelkPlayerStats::Impl::GetStatValue(const VelkString& name,
                                               int32_t* data) {
  const std::string key = NameOf(name);
  StatsMetaEntry meta;
  const VelkResult readable = ReadableMeta(data != nullptr, key, true, &meta);
  if (readable != kSuccess) return readable;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = values_.find(key);
  const int64_t value =
      found != values_.end() ? found->second.int_value : meta.default_value;
  // The value is 64-bit at the backend; cutting it would hand the game a
  // number nobody stored.
  if (value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    VELK_LOGF_ERROR("[Stats]GetStats, stats[%s] value %lld doesn't fit 32 bits",
                    key.c_str(), static_cast<long long>(value));
    return kErrorInvalidParam;
  }
  *data = static_cast<int32_t>(value);
  return kSuccess;
}

// The gate of the writes. It makes sure the definitions are there before looking up the name, so a
// game may write before it has requested anything. Call it without lock_, since the download can
// go to the backend.
VelkResult VelkPlayerStats::Impl::WritableMeta(const std::string& name,
                                               int32_t type,
                                               const char* operation,
                                               StatsMetaEntry* meta) {
  const VelkResult downloaded = meta_cache_.DownloadStatsMeta();
  if (downloaded != kSuccess) {
    VELK_LOGF_ERROR("[Stats]%s %s, DownloadStatsMeta fail %d", operation,
                    name.c_str(), downloaded);
    // Whatever the download answered, the writer gets this one code; the original code is found
    // only in the log.
    return kErrorNetworkError;
  }
  const bool average = type == StatsMeta::STATS_VALUE_TYPE_AVG;
  const char* tag = average ? "UpdateAvgRateStat" : "SetStat";
  if (meta_cache_.GetStatsMeta(name, meta) != kSuccess) {
    VELK_LOGF_ERROR("[Stats]%s, meta[%s] doesn't exist", tag, name.c_str());
    return kErrorInvalidParam;
  }
  // The type must match exactly: a double set on an AVG statistic is refused, since averages are
  // written through UpdateAverageStatValue alone.
  if (meta->type != type) {
    const char* kind = average                                   ? "avg"
                       : type == StatsMeta::STATS_VALUE_TYPE_INT ? "int"
                                                                 : "double";
    VELK_LOGF_ERROR("[Stats]%s, meta[%s] isn't %s type", tag, name.c_str(),
                    kind);
    return kErrorInvalidParam;
  }
  return kSuccess;
}

VelkResult VelkPlayerStats::Impl::SetStatValue(const VelkString& name,
                                               double data) {
  const VelkResult writable = CheckWritable();
  if (writable != kSuccess) return writable;
  VelkStatsInfo record;
  record.name = NameOf(name);
  // A trace of the call, not a fault: a game sets statistics every match.
  VELK_LOGF_TRACE("[Stats]SetStatValue %s, %f", record.name.c_str(), data);
  // Only name, type and value are filled in here. PutWritten adds the ids once the definition has
  // been found and the type has matched.
  record.type = StatsMeta::STATS_VALUE_TYPE_FLOAT;
  record.float_value = data;
  return PutWritten(std::move(record));
}

VelkResult VelkPlayerStats::Impl::SetStatValue(const VelkString& name,
                                               int32_t data) {
  const VelkResult writable = CheckWritable();
  if (writable != kSuccess) return writable;
  VelkStatsInfo record;
  record.name = NameOf(name);
  VELK_LOGF_TRACE("[Stats]SetStatValue %s, %d", record.name.c_str(), data);
  record.type = StatsMeta::STATS_VALUE_TYPE_INT;
  record.int_value = data;
  return PutWritten(std::move(record));
}

// Finishes a record from either SetStatValue and files it in both maps. The definition check comes
// before the lock, so a slow download does not hold up reads. A second write before the store
// replaces the first: setting 5 and then 8 sends only 8.
VelkResult VelkPlayerStats::Impl::PutWritten(VelkStatsInfo record) {
  StatsMetaEntry meta;
  const VelkResult found =
      WritableMeta(record.name, record.type, "SetStatValue", &meta);
  if (found != kSuccess) return found;
  record.stats_id = meta.stats_id;
  record.game_id = info_.GetLongValue(common_info_key::kGameId);
  record.velk_id = velk_id;
  std::lock_guard<std::mutex> hold(lock_);
  // The copy has to come before the move in the next line; the other way round pending_ would
  // receive an emptied record.
  pending_[record.name] = record;
  values_[record.name] = std::move(record);
  return kSuccess;
}

// Adds one sample to the statistic's list and keeps the newest meta.window of them. The mean is
// not stored; GetStatValue works it out on each read.
VelkResult VelkPlayerStats::Impl::UpdateAverageStatValue(const VelkString& name,
                                                         double data) {
  const VelkResult writable = CheckWritable();
  if (writable != kSuccess) return writable;
  const std::string key = NameOf(name);
  VELK_LOGF_ERROR("[Stats]UpdateAverageStatValue %s, %f", key.c_str(), data);
  StatsMetaEntry meta;
  const VelkResult found = WritableMeta(key, StatsMeta::STATS_VALUE_TYPE_AVG,
                                        "UpdateAverageStatValue", &meta);
  if (found != kSuccess) return found;
  std::lock_guard<std::mutex> hold(lock_);
  // Creates the record on the first sample. The reference points into the map, so it may be used
  // only while lock_ is held.
  VelkStatsInfo& record = values_[key];
  record.game_id = info_.GetLongValue(common_info_key::kGameId);
  record.velk_id = velk_id;
  record.stats_id = meta.stats_id;
  record.name = key;
  record.type = StatsMeta::STATS_VALUE_TYPE_AVG;
  record.avg_values.push_back(data);
  // The samples are in order of arrival, so the surplus is cut from the front. With a window of 3
  // and 1, 2, 3 held, adding 4 makes four samples; the erased range ends three before the end,
  // which leaves 2, 3, 4.
  if (record.avg_values.size() > meta.window) {
    record.avg_values.erase(
        record.avg_values.begin(),
        record.avg_values.end() - static_cast<std::ptrdiff_t>(meta.window));
  }
  // The whole kept list is queued, not just the new sample, so several updates before a store end
  // up as one record with all their samples.
  pending_[key] = record;
  return kSuccess;
}

// Takes the waiting records out of pending_ and posts their sending. kSuccess means accepted, and
// with nothing waiting it also means that no event will follow.
VelkResult VelkPlayerStats::Impl::AsyncStoreStats(const VelkString& user_data) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::vector<VelkStatsInfo> records;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_.empty()) {
      VELK_LOG_TRACE("[Stats]StoreStats, stats is empty");
      return kSuccess;
    }
    records.reserve(pending_.size());
    // The records are moved out under the lock, so writes made during the store gather in an empty
    // map and go out with the next one. The clear must follow, as the entries left behind are
    // hollow.
    for (auto& [name, record] : pending_) records.push_back(std::move(record));
    pending_.clear();
  }
  // The posted work holds its own reference, so the Impl outlives a public object that is released
  // before the worker runs.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, records = std::move(records), user_data]() mutable {
    self->DoStoreStats(std::move(records), user_data);
  });
  return kSuccess;
}

// Puts unsent records back for the next store; lock_ must be held. try_emplace leaves an existing
// entry alone, so a newer write wins: if 5 was being sent, the game set 8 meanwhile and the store
// failed, 8 stays.
void VelkPlayerStats::Impl::Requeue(
    const std::vector<const VelkStatsInfo*>& records) {
  for (const VelkStatsInfo* record : records) {
    pending_.try_emplace(record->name, *record);
  }
}

// Runs as posted work: builds one request from all records, sends it, takes over what the backend
// confirmed and requeues the rest. The event fires on success and failure alike.
void VelkPlayerStats::Impl::DoStoreStats(std::vector<VelkStatsInfo> records,
                                         VelkString user_data) {
  service::ServiceCall call(outside_);
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  StoreStatsRequest request;
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(game_id);
  request.set_velkid(velk_id);
  for (const VelkStatsInfo& record : records) {
    Stats* stats = request.add_stats();
    stats->set_stats_id(record.stats_id);
    StatsValue* value = stats->mutable_value();
    value->set_type(static_cast<StatsMeta_ValueType>(record.type));
    // Just the field that belongs to the type is set; for an average that is the full list of kept
    // samples.
    if (record.type == StatsMeta::STATS_VALUE_TYPE_INT) {
      value->set_int_value(record.int_value);
    } else if (record.type == StatsMeta::STATS_VALUE_TYPE_FLOAT) {
      value->set_float_value(record.float_value);
    } else if (record.type == StatsMeta::STATS_VALUE_TYPE_AVG) {
      for (double sample : record.avg_values) value->add_avg_value(sample);
    }
  }
  VELK_LOGF_TRACE("[Achievement]DoStoreStats req: %s",
                  request.ShortDebugString().c_str());

  StoreStatsResponse response;
  const bool ok = call.Call("AchievementServer.StoreStats", request, &response);
  const int call_code = call.failure_code();
  auto* event = new velk_event::PlayerStatsStored();
  event->velk_id = VelkID(velk_id);
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  // Stands if the call itself fails; once an answer arrives it is overwritten below.
  event->result = kErrorNetworkError;

  // Holds pointers into records, which must therefore stay unchanged until Requeue has copied
  // them.
  std::vector<const VelkStatsInfo*> unstored;
  if (ok) {
    VELK_LOGF_TRACE("[Stats]DoStoreStats stamp=%s, req=%s, rsp=%s",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    // Taken only now that the call has returned, so the game's reads don't wait for the network.
    std::lock_guard<std::mutex> hold(lock_);
    std::set<uint32_t> stored;
    for (const StoreStatsResponse_StatsResult& result :
         response.stats_result()) {
      // Each statistic has its own retcode, and a refused one does not stop the others from being
      // taken over.
      if (result.retcode() != 0) {
        VELK_LOGF_ERROR(
            "[Stats]DoStoreStats, stats_id[%u], result[%s], "
            "stamp[%s]",
            result.stats().stats_id(), result.ShortDebugString().c_str(),
            guid.c_str());
        continue;
      }
      stored.insert(result.stats().stats_id());
      // The value in the answer replaces the local one, since the backend may hold something other
      // than what was sent.
      ApplyStats(result.stats());
    }
    // A statistic that failed or got no result is not at the backend: it
    // waits for the next store instead of being lost.
    for (const VelkStatsInfo& record : records) {
      if (stored.count(record.stats_id) == 0) unstored.push_back(&record);
    }
    Requeue(unstored);
    // With ids 1, 2 and 3 sent, 1 confirmed, 2 refused and 3 not mentioned, 2 and 3 are requeued
    // and the event says kErrorStats although 1 was stored.
    event->result = unstored.empty() ? kSuccess : kErrorStats;
  } else {
    VELK_LOGF_ERROR("[Stats]DoStoreStats, invoke failed[%d], req[%s]",
                    call_code, request.ShortDebugString().c_str());
    for (const VelkStatsInfo& record : records) unstored.push_back(&record);
    std::lock_guard<std::mutex> hold(lock_);
    Requeue(unstored);
  }
  // Speaks of the call alone: a store that was answered reports 0 even if single statistics were
  // refused.
  const int32_t failed = ok ? 0 : 1;
  // The elapsed time includes the event's delivery.
  call.Fire(event);
  call.Report(
      StatsQos({kQosKindStore, call_code, failed, failed,
                static_cast<int32_t>(records.size()), call.elapsed_ms()}));
}

// Writes one statistic from the backend into values_; both callers hold lock_. Ids without a
// definition are logged and skipped, because the map is keyed by the name, which only the
// definition has.
void VelkPlayerStats::Impl::ApplyStats(const Stats& stats) {
  StatsMetaEntry meta;
  if (meta_cache_.GetStatsMetaById(stats.stats_id(), &meta) != kSuccess) {
    VELK_LOGF_ERROR("[Stats]DoRequestStats, meta[%u] doesn't exist",
                    stats.stats_id());
    return;
  }
  VelkStatsInfo& record = values_[meta.name];
  record.name = meta.name;
  record.stats_id = stats.stats_id();
  record.type = stats.value().type();
  const StatsValue& value = stats.value();
  // The definition's type decides which field is read, not the type sent along with the value.
  if (meta.type == StatsMeta::STATS_VALUE_TYPE_INT) {
    record.int_value = value.int_value();
  } else if (meta.type == StatsMeta::STATS_VALUE_TYPE_FLOAT) {
    record.float_value = value.float_value();
  } else if (meta.type == StatsMeta::STATS_VALUE_TYPE_AVG) {
    // The backend answers the whole kept list: it replaces ours, or the
    // samples a store sent would count twice.
    const size_t count = static_cast<size_t>(value.avg_value_size());
    // Keeps the end of the list: 7 samples with a window of 5 start at index 2. The comparison is
    // needed because the numbers are unsigned, and 3 - 5 would wrap to a huge index.
    const size_t first = count > meta.window ? count - meta.window : 0;
    record.avg_values.assign(
        value.avg_value().begin() + static_cast<std::ptrdiff_t>(first),
        value.avg_value().end());
  }
}

VelkResult VelkPlayerStats::Impl::AsyncRequestStats(
    const VelkString& user_data) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::shared_ptr<Impl> self = shared_from_this();
  // As with a store, self keeps the Impl alive until the work has run; the outcome arrives with
  // the event.
  outside_.post([self, user_data] { self->DoRequestStats(user_data); });
  return kSuccess;
}

// Downloads the player's list page by page and swaps it in only when it is complete. A failure on
// any page drops the pages already received and leaves values_ as it was.
void VelkPlayerStats::Impl::DoRequestStats(VelkString user_data) {
  const uint32_t start_tick = outside_.tick_ms();
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  auto* event = new velk_event::PlayerStatsReceived();
  event->velk_id = VelkID(velk_id);
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  // The answer for a page the backend refuses; a failed call and a complete download set their
  // own.
  event->result = kErrorStats;

  // The definitions must come first, since ApplyStats can't place a value without one. If they
  // fail, the event carries the download's own code and no QoS record is sent from here.
  const VelkResult downloaded = meta_cache_.DownloadStatsMeta();
  if (downloaded != kSuccess) {
    event->result = downloaded;
    outside_.fire_event(
        velk_event::PlayerStatsReceived::kInternalVelkEventEventId, event);
    return;
  }

  // Pages gather here outside the lock, so reads go on answering the old values during the
  // download.
  std::vector<Stats> received;
  int call_code = 0;
  int32_t retcode = 1;
  uint32_t total = 0;
  for (uint32_t start_id = 0;; start_id += kPageSize) {
    // A fresh call object for each page gives each request its own stamp.
    service::ServiceCall call(outside_);
    GetStatsRequest request;
    call.Stamp(request.mutable_stamp());
    const std::string& guid = call.guid();
    StatsRequest* stats_req = request.mutable_stats_req();
    stats_req->set_velkid(velk_id);
    stats_req->set_gameid(game_id);
    stats_req->set_start_id(start_id);
    stats_req->set_limit(kPageSize);
    VELK_LOGF_TRACE("[Stats]DoRequestStats stamp[%s]", guid.c_str());

    GetStatsResponse response;
    const bool ok = call.Call("AchievementServer.GetStats", request, &response);
    call_code = call.failure_code();
    if (!ok) {
      VELK_LOGF_ERROR("[Stats]DoRequestStats, invoke failed[%d], stamp[%s]",
                      call_code, guid.c_str());
      // Set again because the page before will have left 0 here, and the record must not show
      // success for a failed call.
      retcode = 1;
      event->result = kErrorNetworkError;
      break;
    }
    VELK_LOGF_TRACE("[Stats]DoRequestStats stamp=%s, req=%s, rsp=%s",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    const StatsResponse& page = response.stats_rsp();
    retcode = page.retcode();
    if (retcode != 0) {
      VELK_LOGF_ERROR(
          "[Stats]DoRequestStats, result failed[%d], stamp[%s], req[%s]",
          retcode, guid.c_str(), request.ShortDebugString().c_str());
      break;
    }
    total += static_cast<uint32_t>(page.stats_size());
    received.insert(received.end(), page.stats().begin(), page.stats().end());
    // A full page may have a successor, so the loop goes on. If the number of statistics is an
    // exact multiple of kPageSize, the last page comes back empty and ends it.
    if (page.stats_size() >= static_cast<int>(kPageSize)) continue;

    event->result = kSuccess;
    std::lock_guard<std::mutex> hold(lock_);
    // Clearing and refilling happen under one lock, so a reader never sees half a list. Statistics
    // missing from the answer fall back to their defaults. pending_ is not touched: unsent writes
    // still go out with the next store.
    values_.clear();
    for (const Stats& stats : received) ApplyStats(stats);
    break;
  }
  // Copied beforehand, because the event is not touched again once it has been handed to
  // fire_event.
  const VelkResult result = event->result;
  outside_.fire_event(
      velk_event::PlayerStatsReceived::kInternalVelkEventEventId, event);

  // The 64-bit player id is split over two 32-bit numbers, the lower half first: 0x100000002 is
  // sent as 2 and 1. The elapsed time counts from before the definitions download.
  outside_.report_qos(StatsQos(
      {kQosKindRequest, call_code, retcode, result, static_cast<int32_t>(total),
       static_cast<int32_t>(outside_.tick_ms() - start_tick),
       static_cast<int32_t>(velk_id & 0xFFFFFFFFu),
       static_cast<int32_t>(velk_id >> 32)}));
}

// Unlike the store and the request, this makes its backend call on the caller's thread and returns
// only when the answer is there; no event is fired. If it fails, both maps stay as they were.
VelkResult VelkPlayerStats::Impl::ResetAllStats() {
  const VelkResult writable = CheckWritable();
  if (writable != kSuccess) return writable;
  service::ServiceCall call(outside_);
  ResetStatsRequest request;
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(info_.GetLongValue(common_info_key::kGameId));
  request.set_velkid(velk_id);
  request.set_need_to_reset_stats(true);
  VELK_LOGF_TRACE("[Stats]ResetAllStats stamp=%s", guid.c_str());

  ResetStatsResponse response;
  if (!call.Call("AchievementServer.ResetStats", request, &response)) {
    VELK_LOGF_ERROR("[Stats]ResetAllStats invoke fail[%d]. stamp=%s, req=%s",
                    call.failure_code(), guid.c_str(),
                    request.ShortDebugString().c_str());
    return kErrorNetworkError;
  }
  // A missing retcode counts as failure. Reading it without the check would give the field's
  // default, which could pass for success.
  if (!response.has_reset_stats_retcode() ||
      response.reset_stats_retcode() != 0) {
    VELK_LOGF_ERROR("[Stats]ResetAllStats stamp=%s, req=%s, rsp=%s",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    return kFailure;
  }
  VELK_LOGF_TRACE("[Stats]ResetAllStats stamp=%s, req=%s, rsp=%s", guid.c_str(),
                  request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
  std::lock_guard<std::mutex> hold(lock_);
  // Unsent writes go too; otherwise the next store would bring values from before the reset back
  // to the backend.
  pending_.clear();
  values_.clear();
  return kSuccess;
}

}  // namespace velk
