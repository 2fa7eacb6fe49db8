// Refreshing a work's item and the player's relation to it (subscribed,
// favourite, own vote, vote details), from the caches when they are fresh.
#include <map>
#include <mutex>

#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

// Brings a work's item, its vote details and the player's relation to it up to date and reports
// the outcome as an event. AsyncUpdateMetadata first has CheckMetaCache copy cached values into
// the work; if they cover all that was asked, the event fires at once, otherwise the flags still
// set go to a posted DoUpdateMetadata. The per-user values sit in a process-wide cache with a lock
// of its own, each with its own tick and good for this many milliseconds. The work's fields are
// guarded by data_lock_, which is not held across a query.
constexpr uint32_t kFreshMs = 60000;

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, SpaceWorkCacheEntry>& Cache() {
  // Allocated once and never deleted, so no destructor takes the map away from code still running
  // at process exit.
  static auto* cache = new std::map<std::string, SpaceWorkCacheEntry>();
  return *cache;
}

std::string CacheKey(uint64_t sw_id, uint64_t velk_id) {
  // The labels keep the two numbers apart: work 4 with player 27 and work 42 with player 7 get
  // different keys.
  return "sw_id " + std::to_string(sw_id) + " velk_id " +
         std::to_string(velk_id);
}

bool Fresh(uint32_t tick, uint32_t now) {
  // Tick 0 stands for a value never fetched. The unsigned difference survives a wrap of the clock:
  // a tick of 4294966796 read at 500 gives an age of 1000. An age of exactly 60000 is still fresh.
  return tick != 0 && static_cast<uint32_t>(now - tick) <= kFreshMs;
}

// Passes on only what the helper is asked to fetch; need_update_item and remove_cached_metadata
// are acted on in DoUpdateMetadata itself.
UpdateMetaInternalOptions HelperOptions(const SpaceWorkUpdateFlags& flags) {
  UpdateMetaInternalOptions o;
  o.with_detail = flags.options.with_detail;
  o.with_metadata = flags.options.with_metadata;
  o.check_has_subscribed = flags.options.check_has_subscribed;
  o.check_has_favorited = flags.options.check_has_favorited;
  o.with_my_vote = flags.options.with_my_vote;
  o.with_vote_detail = flags.options.with_vote_detail;
  return o;
}

// The values index the tag table in PerUserQuery, so the two must keep the same order.
enum PerUser { kSubscribed = 0, kFavorited = 1, kVote = 2 };

}  // namespace

// On a miss `out` is left as the caller passed it.
bool GetSpaceWorkCache(SpaceWorkCacheEntry* out, uint64_t sw_id,
                       uint64_t velk_id) {
  std::lock_guard<std::mutex> hold(CacheLock());
  auto found = Cache().find(CacheKey(sw_id, velk_id));
  if (found == Cache().end()) return false;
  *out = found->second;
  return true;
}

// Replaces the whole entry, all three values and their ticks. To change one value, read the entry
// first, as PerUserQuery does.
void SetSpaceWorkCache(const SpaceWorkCacheEntry& entry, uint64_t sw_id,
                       uint64_t velk_id) {
  std::lock_guard<std::mutex> hold(CacheLock());
  Cache()[CacheKey(sw_id, velk_id)] = entry;
}

void ClearSpaceWorkCacheForTesting() {
  std::lock_guard<std::mutex> hold(CacheLock());
  Cache().clear();
}

// A return of kSuccess says only that the request was taken; the outcome comes with the event.
// When the caches answer, that event fires before this returns, so a caller must be ready for it
// during the call.
VelkResult SpaceWork::Pimpl::AsyncUpdateMetadata(const VelkString& user_data) {
  Log(2, "[SpaceWork][AsyncUpdateMetadata]called");
  if (!id_.IsValid()) {
    Log(5, "[SpaceWork][AsyncUpdateMetadata]space work id is invalid");
    return kErrorUserSpaceSpaceWorkIDInvalid;
  }
  SpaceWorkUpdateFlags working;
  working.need_update_item = true;
  working.fire_result_event = true;
  // Building a std::string from a null pointer is undefined, so a null text becomes an empty one.
  const std::string data =
      user_data.c_str() == nullptr ? "" : user_data.c_str();
  if (CheckMetaCache(&working)) {
    FireUpdateMetadataResult(kSuccess, data);
    return kSuccess;
  }
  // The task holds a shared pointer, which keeps this object alive until it has run even if the
  // owner lets go. The object must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  auto task = [self, data, working] {
    self->DoUpdateMetadata(data, working, nullptr);
  };
  if (outside_.post_serial) {
    outside_.post_serial(std::move(task));
  } else {
    outside_.base.post(std::move(task));
  }
  return kSuccess;
}

// Copies what the caches know into the work and switches off those options in `working`, so that
// the rest is exactly what DoUpdateMetadata has to fetch. Returns true only when nothing is left.
// A partial hit is kept: the cached values are applied although the result is false.
bool SpaceWork::Pimpl::CheckMetaCache(SpaceWorkUpdateFlags* working) {
  VelkSpaceWorkUpdateOptions stored;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    stored = update_options_;
  }
  // Later changes to update_options_ don't reach this request, which goes on with its own copy.
  working->options = stored;
  bool result = true;
  SpaceWorkMetaPtr entry;
  if (helper_ != nullptr) {
    UpdateMetaInternalOptions asked;
    asked.with_detail = stored.with_detail;
    asked.with_metadata = stored.with_metadata;
    entry = helper_->GetMetadataCache(velk_id_, id_.id, asked);
  }
  if (entry != nullptr && !entry->no_item) {
    ApplySpaceWorkItem(entry->item);
    working->options.with_detail = false;
    working->options.with_metadata = false;
    std::set<uint64_t> in_review;
    UserSpaceRequiredDatas datas = RequiredDatas();
    helper_->LoadInCheckQueryIds(datas, &in_review);
    // The cached item has to agree with the present set of ids in review. If it was stored as in
    // review and the id is no longer in the set, it is applied, but need_update_item is set and a
    // query follows.
    const bool consistent = entry->in_review == (in_review.count(id_.id) != 0);
    working->need_update_item = !consistent;
    result = consistent;
  } else {
    Log(2, "[SpaceWork][CheckMetaCache]no meta cache");
    result = false;
  }
  if (stored.check_has_subscribed || stored.check_has_favorited ||
      stored.with_my_vote) {
    SpaceWorkCacheEntry cached;
    // With no entry at all none of the per-user options is switched off, so each one asked for is
    // queried.
    if (!GetSpaceWorkCache(&cached, id_.id, velk_id_)) {
      Log(2, "[SpaceWork][CheckMetaCache]no spacework cache");
      result = false;
    } else {
      const uint32_t now = outside_.base.tick_ms();
      std::lock_guard<std::mutex> hold(data_lock_);
      if (stored.check_has_favorited) {
        // Each value is judged by its own tick: a fresh favourite is used even when the
        // subscription beside it has expired.
        if (Fresh(cached.favorited_tick, now)) {
          favorited_ = cached.favorited != 0;
          working->options.check_has_favorited = false;
        } else {
          Log(2, "[SpaceWork][CheckMetaCache]no favorite cache");
          result = false;
        }
      }
      if (stored.check_has_subscribed) {
        if (Fresh(cached.subscribed_tick, now)) {
          subscribed_ = cached.subscribed != 0;
          working->options.check_has_subscribed = false;
        } else {
          Log(2, "[SpaceWork][CheckMetaCache]no suscribe cache");
          result = false;
        }
      }
      if (stored.with_my_vote) {
        if (Fresh(cached.my_vote_tick, now)) {
          my_vote_ = cached.my_vote;
          working->options.with_my_vote = false;
        } else {
          Log(2, "[SpaceWork][CheckMetaCache]no vote cache");
          result = false;
        }
      }
    }
  }
  if (stored.with_vote_detail) {
    VoteDetails details;
    if (helper_ != nullptr && helper_->GetVoteDetailCache(id_.id, &details)) {
      std::lock_guard<std::mutex> hold(data_lock_);
      vote_details_ = details;
      working->options.with_vote_detail = false;
    } else {
      Log(2, "[SpaceWork][CheckMetaCache]no vote_detail cache");
      result = false;
    }
  }
  return result;
}

// Runs the queries still flagged, whatever became of the one before. The result code speaks for
// the item alone; a failed vote or per-user query does not change it.
bool SpaceWork::Pimpl::DoUpdateMetadata(const std::string& user_data,
                                        SpaceWorkUpdateFlags flags,
                                        SpaceWorkDownloadQos* qos) {
  VelkResult code = kSuccess;
  const UserSpaceRequiredDatas datas = RequiredDatas();
  if (helper_ == nullptr) {
    code = kErrorUserSpaceGetWorkDetailFailed;
  } else if (flags.need_update_item) {
    if (flags.remove_cached_metadata) {
      helper_->RemoveMetadataCache(velk_id_, id_.id);
    }
    SpaceWorkMetaMap answer;
    VelkResult r =
        helper_->UpdateMetadata(datas, {id_.id}, HelperOptions(flags), &answer);
    if (r != kSuccess) {
      code = r;
    } else {
      auto found = answer.find(id_.id);
      // A successful call can still come back without the item, and that is reported as a failure
      // as well.
      if (found == answer.end() || found->second == nullptr ||
          found->second->no_item) {
        code = kErrorUserSpaceGetWorkDetailFailed;
      } else {
        ApplySpaceWorkItem(found->second->item);
        if (qos != nullptr) qos->value5 = 0;
      }
    }
  }
  if (helper_ != nullptr && flags.options.with_vote_detail) {
    std::map<uint64_t, VoteDetails> details;
    // Only one id was asked for, so the first entry is taken without looking up its key.
    if (helper_->SyncQueryVoteDetail({id_.id}, &details) && !details.empty()) {
      std::lock_guard<std::mutex> hold(data_lock_);
      vote_details_ = details.begin()->second;
    }
  }
  if (flags.options.check_has_favorited) {
    // The query comes before the lock because it may wait for the backend, and other threads need
    // the lock for plain reads.
    const bool v = QueryFavorite();
    std::lock_guard<std::mutex> hold(data_lock_);
    favorited_ = v;
  }
  if (flags.options.check_has_subscribed) {
    const bool v = QuerySubscribe();
    std::lock_guard<std::mutex> hold(data_lock_);
    subscribed_ = v;
  }
  if (flags.options.with_my_vote) {
    const uint32_t v = QueryMyVote();
    std::lock_guard<std::mutex> hold(data_lock_);
    my_vote_ = v;
  }
  // With an event asked for, true means that the outcome was reported, not that it was good. Only
  // without an event does the return value carry the result.
  if (flags.fire_result_event) {
    FireUpdateMetadataResult(code, user_data);
    return true;
  }
  return code == kSuccess;
}

// Makes an item the work's current one, whether it came from the cache or the backend.
void SpaceWork::Pimpl::ApplySpaceWorkItem(const SpaceWorkItem& item) {
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    item_ = item;
    type_ = static_cast<EnumVelkSpaceWorkType>(item.type());
    // Reset first, so that a player no longer among the creators loses the right to edit.
    editable_ = false;
    for (uint64_t creator : item.creator_velk_ids()) {
      if (creator == velk_id_) editable_ = true;
    }
    // Merged, not replaced: keys in the item overwrite old values, and keys it lacks keep theirs.
    for (const CommonKeyValue& kv : item.metadatas()) {
      metadata_[kv.key()] = kv.value();
    }
  }
  // Called after the block above has released data_lock_, because it takes that lock itself and a
  // std::mutex can't be locked twice by one thread.
  GeneratePreviewLocalPath(item);
}

void SpaceWork::Pimpl::FireUpdateMetadataResult(VelkResult result,
                                                const std::string& data) {
  EnumVelkSpaceWorkType type;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    type = type_;
  }
  EventBase* event = nullptr;
  int32_t id = 0;
  // Either sign of a game save will do. The creation type still picks the internal event when no
  // item ever arrived to set type_.
  if (type == kVelkSpaceWorkTypeGameSave ||
      creation_type_ == kVelkSpaceWorkTypeGameSave) {
    auto* e = new velk_event::SWInternalRemoteStorageUpdateMetaResult();
    e->id = id_;
    event = e;
    id = velk_event::kVelkInternalEventRemoteStorageUpdateMeta;
  } else {
    auto* e = new velk_event::AsyncUpdateMetadataResult();
    e->id = id_;
    e->type = type;
    event = e;
    id = kVelkEventUserSpaceUpdateMetadataResult;
  }
  event->velk_id = VelkID(velk_id_);
  event->game_id = VelkGameID(game_id_);
  event->result = result;
  event->user_data = data.c_str();
  // The callback takes over the event. Without one it is deleted here, or it would leak.
  if (outside_.base.fire_event) {
    outside_.base.fire_event(id, event);
  } else {
    delete event;
  }
}

// Gets one of the three per-user values, from the cache if fresh and otherwise from the backend.
// On true, `entry` holds the value; on false the callers use false or 0 instead.
bool SpaceWork::Pimpl::PerUserQuery(int which, SpaceWorkCacheEntry* entry) {
  static const char* const kTags[] = {"[SpaceWork][QuerySubscribe]",
                                      "[SpaceWork][QueryFavorite]",
                                      "[SpaceWork][QueryMyVote]"};
  const std::string tag = kTags[which];
  // Tested before the cache, so while offline even a fresh value is not used here.
  if (outside_.base.offline && outside_.base.offline()) {
    Log(2, tag + "offline");
    return false;
  }
  // The result is ignored because a miss leaves the entry as it was passed. A hit brings the other
  // two values along, which the write at the end must not lose.
  GetSpaceWorkCache(entry, id_.id, velk_id_);
  // Taken before the call, so the time spent waiting for the backend already counts towards the
  // age.
  const uint32_t now = outside_.base.tick_ms();
  const uint32_t tick = which == kSubscribed  ? entry->subscribed_tick
                        : which == kFavorited ? entry->favorited_tick
                                              : entry->my_vote_tick;
  if (Fresh(tick, now)) return true;
  if (helper_ == nullptr) return false;
  const UserSpaceRequiredDatas datas = RequiredDatas();
  auto fill = [&](auto* request) {
    request->set_velk_id(velk_id_);
    request->set_sw_id(id_.id);
  };
  UserSpaceCall call;
  uint32_t value = 0;
  if (which == kSubscribed) {
    QuerySubscribedRequest request;
    QuerySubscribedResponse response;
    fill(&request);
    // Logged before the stamp is filled in, so the stamp does not appear in the log.
    Log(2, tag + "request:\n" + DumpWithoutSecrets(request));
    UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(), datas);
    call = helper_->Call("QuerySubscribed", request, &response);
    Log(2, tag + "response:\n" + DumpWithoutSecrets(response));
    value = response.is_subscribed() ? 1 : 0;
  } else if (which == kFavorited) {
    QueryFavoritedRequest request;
    QueryFavoritedResponse response;
    fill(&request);
    Log(2, tag + "request:\n" + DumpWithoutSecrets(request));
    UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(), datas);
    call = helper_->Call("QueryFavorited", request, &response);
    Log(2, tag + "response:\n" + DumpWithoutSecrets(response));
    value = response.is_favorite() ? 1 : 0;
  } else {
    QueryScoreRequest request;
    QueryScoreResponse response;
    fill(&request);
    Log(2, tag + "request:\n" + DumpWithoutSecrets(request));
    UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(), datas);
    call = helper_->Call("QueryScore", request, &response);
    Log(2, tag + "response:\n" + DumpWithoutSecrets(response));
    // The cast turns a negative score into a huge number, so one comparison covers both ends: 3
    // stays 3, while 7 and -1 become 0.
    const uint32_t score = static_cast<uint32_t>(response.score());
    value = score > 5 ? 0 : score;
  }
  if (!call.ok()) {
    Log(5, tag + "invoke failed with " + std::to_string(call.code) +
               " retcode=" + std::to_string(call.retcode));
    // Not stored: a failed call says nothing about the player, and a false
    // kept for a minute would hide the real answer.
    return false;
  }
  if (which == kSubscribed) {
    entry->subscribed = value;
    entry->subscribed_tick = now;
  } else if (which == kFavorited) {
    entry->favorited = value;
    entry->favorited_tick = now;
  } else {
    entry->my_vote = value;
    entry->my_vote_tick = now;
  }
  SetSpaceWorkCache(*entry, id_.id, velk_id_);
  return true;
}

// An offline or failed query reads as not subscribed.
bool SpaceWork::Pimpl::QuerySubscribe() {
  SpaceWorkCacheEntry entry;
  return PerUserQuery(kSubscribed, &entry) && entry.subscribed != 0;
}

bool SpaceWork::Pimpl::QueryFavorite() {
  SpaceWorkCacheEntry entry;
  return PerUserQuery(kFavorited, &entry) && entry.favorited != 0;
}

// 0 stands for no vote and also for a query that failed.
uint32_t SpaceWork::Pimpl::QueryMyVote() {
  SpaceWorkCacheEntry entry;
  return PerUserQuery(kVote, &entry) ? entry.my_vote : 0;
}

}  // namespace velk
