/*
 * Answers achievement queries for one player, takes changes and exchanges them with the backend.
 * Online, a name is resolved to an id through meta_cache_, states live in states_, and
 * DoStoreAchievement sends changes and applies the answers. Offline, changes go to a pending list
 * in offline_store_, which DoStorePendingAchievement replays once DoRequestAchievement has
 * refreshed the definitions and states. Downloads and stores run as posted tasks that hold a
 * shared_ptr to the object, so a shared_ptr has to own it. Progress, unlock, cancel and reset are
 * refused for a player other than the signed-in one.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_achievement.h"
#include "velk/share/proto/cs/achievement_message.pb.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk {
namespace {

constexpr int32_t kQosAchievement = 19607;
// The kind is the first entry of int_values and tells the two layouts apart: six values for a
// store, eight for a player's download.
constexpr int32_t kQosKindStore = 2;
constexpr int32_t kQosKindPlayer = 3;
// Rewrite is sent after a reset, when the count has dropped; the other type is sent after unlocks.
constexpr int32_t kUploadRewrite = 1;
constexpr int32_t kUploadKeepBetter = 2;

// The length comes from size(), so a zero byte inside the text does not cut it short.
std::string TextOf(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

// The compact form the platform and the game read: no whitespace, keys in
// byte order (the object keeps them so), one line feed at the end.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

// The notice the platform shows for an unlock, with the player's progress
// through the game's achievements.
std::string UnlockNoticeText(const std::string& name,
                             const std::string& description,
                             const std::string& display_name,
                             const std::string& icon_url, uint32_t achieved,
                             uint32_t total, uint32_t now) {
  Json::Value notice(Json::objectValue);
  notice["name"] = name;
  notice["description"] = description;
  notice["display_name"] = display_name;
  notice["icon_url"] = icon_url;
  notice["achieved_count"] = static_cast<Json::Int>(achieved);
  notice["total_count"] = static_cast<Json::Int>(total);
  // The time stays unsigned while the counts are cast to signed: seconds above 2147483647 would
  // turn negative in a signed value.
  notice["achieved_time"] = Json::Value(now);
  return CompactJson(notice);
}

// The player is not read from the record. Callers pass the velk_id they sent the request for, so
// the state is filed under that player.
AchievementState StateOf(VelkID velk_id, const Achievement& achievement) {
  AchievementState state;
  state.velk_id = velk_id;
  state.achievement_id = achievement.achievement_id();
  state.unlock_time = achievement.unlock_time();
  state.current_process = achievement.current_process();
  state.max_process = achievement.max_process();
  return state;
}

}  // namespace

// Uses the process-wide caches. Their states are looked up by player id, so objects for different
// players can work on the same cache.
VelkPlayerAchievement::Impl::Impl()
    : Impl(CommonInfo::Instance(), AchievementOutside::Library(),
           VelkAchievementMetaCache::Instance(),
           VelkOfflineAchievementCache::Instance(),
           AchievementDataCache::Instance()) {}

// velk_id is not set here. Whoever creates the object assigns it before the first call, as the
// VelkPlayerAchievement constructor does.
VelkPlayerAchievement::Impl::Impl(ICommonInfo& info, AchievementOutside outside,
                                  VelkAchievementMetaCache& meta_cache,
                                  VelkOfflineAchievementCache& offline_store,
                                  AchievementDataCache& states)
    : info_(info),
      outside_(std::move(outside)),
      meta_cache_(meta_cache),
      offline_store_(offline_store),
      states_(states) {}

// The signed-in id is read afresh at each call, while velk_id stays as it was set. After a change
// of user, an older object therefore stops accepting changes.
bool VelkPlayerAchievement::Impl::IsCurrentUser() {
  return velk_id.id == info_.GetLongValue(common_info_key::kVelkId);
}

uint64_t VelkPlayerAchievement::Impl::GameId() {
  return info_.GetLongValue(common_info_key::kGameId);
}

// Does not ask for a download itself. The changing methods call DownloadAchievementMeta first;
// HasAchieved and GetAchievementInfo come straight here and answer kFailure for a name that isn't
// found. `operation` only labels the log line.
bool VelkPlayerAchievement::Impl::KnownMeta(const char* operation,
                                            const std::string& name,
                                            AchievementMetaEntry* meta) {
  if (meta_cache_.GetAchievementMeta(name, meta) == kSuccess) return true;
  VELK_LOGF_ERROR("[Achievement]%s, meta[%s] doesn't exist", operation,
                  name.c_str());
  return false;
}

// Resolves ids that come back in a store answer. When this fails, the callers skip the item and
// its state is not applied.
bool VelkPlayerAchievement::Impl::KnownStoredMeta(uint32_t achievement_id,
                                                  AchievementMetaEntry* meta) {
  if (meta_cache_.GetAchievementMetaById(achievement_id, meta) == kSuccess) {
    return true;
  }
  VELK_LOGF_ERROR("[Achievement]DoStoreAchievement, meta_id[%u] doesn't exist",
                  achievement_id);
  return false;
}

// The lookup's answer code is not used: a message that nothing was written to has unlock time 0
// and so reads as locked.
bool VelkPlayerAchievement::Impl::UnlockedOffline(const std::string& name) {
  offline::SingleAchievementInfo progress;
  offline_store_.GetAchievementProgress(name, &progress);
  return progress.unlock_time() != 0;
}

// The entry is written before the notice, because the notice reads its counts from the same
// offline store. The caller gets the store's answer; the result of the notice is dropped.
VelkResult VelkPlayerAchievement::Impl::AddPendingOffline(
    const offline::SinglePendingAchievement& entry, bool notice_due,
    const offline::SingleAchievementMeta& meta) {
  const int answer = offline_store_.AddPendingAchievement(entry);
  if (notice_due) AsyncShowAchievementFloatingWindow(entry.name(), meta);
  return static_cast<VelkResult>(answer);
}

VelkResult VelkPlayerAchievement::Impl::ShowUnlockNotice(
    const std::string& text) {
  // The hook may be unset. That gives kFailure, which both callers log.
  return outside_.show_unlock_notice ? outside_.show_unlock_notice(text)
                                     : kFailure;
}

std::string VelkPlayerAchievement::Impl::CountLeaderboardName(
    uint64_t game_id) {
  // A 64-bit number has at most 20 decimal digits, so it fits with room to spare. Game 12 gives
  // "__XKQ_VELK_ACHIEVEMENT_COUNT_12__".
  char digits[64];
  std::snprintf(digits, sizeof(digits), "%" PRIu64, game_id);
  return std::string("__XKQ_VELK_ACHIEVEMENT_COUNT_") + digits + "__";
}

// ---- Download and queries ------------------------------------------------

VelkResult VelkPlayerAchievement::Impl::AsyncRequestAchievement(
    const VelkString& user_data) {
  // The task holds its own reference, so the object lives until the download has run even if the
  // wrapper is released first. The kSuccess below says only that the task was posted; the outcome
  // arrives in the PlayerAchievementReceived event.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, user_data] { self->DoRequestAchievement(user_data); });
  return kSuccess;
}

// Fetches the definitions, then the states page by page, and hands the states to the cache in one
// go, so a failure midway leaves the cached states alone. The event is fired exactly once on each
// way out. After a download attempt, the offline changes are replayed and, if it succeeded, the
// local copy is rewritten.
void VelkPlayerAchievement::Impl::DoRequestAchievement(
    const VelkString& user_data) {
  const uint32_t start_tick = outside_.tick_ms();
  uint32_t total = 0;
  const uint64_t game_id = GameId();
  // Made with new and not deleted here: fire_event gets the pointer, and the event is not touched
  // after that.
  auto* event = new velk_event::PlayerAchievementReceived();
  event->velk_id = velk_id;
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  const int32_t event_id =
      velk_event::PlayerAchievementReceived::kInternalVelkEventEventId;

  // Offline the event still comes, with kSuccess, so a caller waiting for it is answered. Queries
  // then read the offline store instead of states_.
  if (outside_.offline()) {
    VELK_LOG_ERROR("[Achievement] offline mode");
    event->result = kSuccess;
    outside_.fire_event(event_id, event);
    return;
  }
  // Definitions have to come first: a state whose id has no definition is dropped below, so
  // without them a full download would end as an empty list.
  if (VelkResult r = meta_cache_.DownloadAchievementMeta(); r != kSuccess) {
    VELK_LOGF_ERROR("[Achievement]DownloadAchievementMeta fail, %d", r);
    event->result = r;
    outside_.fire_event(event_id, event);
    return;
  }

  VelkResult result = kSuccess;
  int http_status = 0;
  int32_t retcode = 0;
  std::vector<Achievement> downloaded;
  // A page shorter than kPageSize ends the loop. If the page size were 100, a player with 230
  // entries would take requests starting at 0, 100 and 200, the last one returning 30. With
  // exactly 200 entries the third request returns an empty page, and that ends it.
  for (uint32_t start_id = 0;; start_id += kPageSize) {
    GetStatsRequest request;
    // A new ServiceCall for each page gives each request its own stamp. The guid is logged with
    // the request and with its reply, so the two can be matched.
    service::ServiceCall call(outside_);
    call.Stamp(request.mutable_stamp());
    const std::string& guid = call.guid();
    AchievementRequest* req = request.mutable_achievement_req();
    req->set_velkid(velk_id.id);
    req->set_gameid(game_id);
    req->set_start_id(start_id);
    req->set_limit(kPageSize);
    VELK_LOGF_TRACE("[Achievement]DoRequestAchievement stamp[%s]",
                    guid.c_str());
    GetStatsResponse response;
    const bool ok = call.Call("AchievementServer.GetStats", request, &response);
    http_status = call.http_status();
    if (!ok) {
      VELK_LOGF_ERROR(
          "[Achievement]DoRequestAchievement, invoke failed[%d], stamp[%s]",
          http_status, guid.c_str());
      // No reply means no return code. The 1 keeps the quality record from showing 0 beside a
      // network error.
      retcode = 1;
      result = kErrorNetworkError;
      break;
    }
    VELK_LOGF_TRACE(
        "[Achievement]DoRequestAchievement stamp=%s, req=%s, rsp=%s",
        guid.c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
    // A reply without the states asked for is no page: taken as an empty,
    // complete download it would wipe the player's states.
    retcode = response.has_achievement_rsp()
                  ? response.achievement_rsp().retcode()
                  : static_cast<int32_t>(kErrorAchievement);
    if (retcode != 0) {
      VELK_LOGF_ERROR(
          "[Achievement]DoRequestAchievement, result failed[%d], stamp[%s]",
          retcode, guid.c_str());
      result = kErrorAchievement;
      break;
    }
    const auto& page = response.achievement_rsp().achievement();
    // Counted before entries without a definition are dropped, so the quality record shows how
    // many the backend sent. After a failed page it holds the sum of the pages before it.
    total += static_cast<uint32_t>(page.size());
    downloaded.insert(downloaded.end(), page.begin(), page.end());
    if (page.size() < static_cast<int>(kPageSize)) break;
  }

  if (result == kSuccess) {
    std::vector<AchievementState> states;
    states.reserve(downloaded.size());
    for (const Achievement& achievement : downloaded) {
      AchievementMetaEntry meta;
      // Queries arrive by name, so a state whose id has no definition could not be reached. It is
      // left out, and the rest of the download still counts.
      if (meta_cache_.GetAchievementMetaById(achievement.achievement_id(),
                                             &meta) != kSuccess) {
        VELK_LOGF_ERROR(
            "[Achievement]DoRequestAchievement, meta_id[%u] doesn't exist",
            achievement.achievement_id());
        continue;
      }
      if (achievement.unlock_time() != 0) {
        VELK_LOGF_TRACE("[Achievement] has ahieved[%s]", meta.name.c_str());
      }
      states.push_back(StateOf(velk_id, achievement));
    }
    // Also runs with an empty list, which is a valid answer for a player who has no achievements
    // yet.
    states_.SetPlayerAchievements(velk_id, states);
  }
  event->result = result;
  outside_.fire_event(event_id, event);

  // The replay compares the offline records with the cached states, so it must follow
  // SetPlayerAchievements. It must also precede the local copy below, so that the unlocks it gets
  // accepted are part of that copy.
  DoStorePendingAchievement();
  // Only a complete download is worth keeping for offline mode: after a
  // failed one the cache may hold nothing, and the offline states would be
  // replaced by an empty list.
  if (result == kSuccess) DoRecordAchievementToLocalCache();

  qos::QosRecord qos;
  qos.qos_id = kQosAchievement;
  // The unsigned subtraction survives a wrap of the tick counter: a start of 4294967290 and an end
  // of 10 give 16. The 64-bit player id is split into its low and then its high half, so
  // 4294967298 becomes 2 and 1.
  qos.int_values = {
      kQosKindPlayer,
      http_status,
      retcode,
      result,
      static_cast<int32_t>(total),
      static_cast<int32_t>(outside_.tick_ms() - start_tick),
      static_cast<int32_t>(static_cast<uint32_t>(velk_id.id)),
      static_cast<int32_t>(static_cast<uint32_t>(velk_id.id >> 32))};
  outside_.report_qos(qos);
}

// *achieved is written only once the question can be answered. After a null pointer, an unknown
// name online, or another player's object offline, the caller's value is left as it was.
VelkResult VelkPlayerAchievement::Impl::HasAchieved(const VelkString& name,
                                                    bool* achieved) {
  const std::string wanted = TextOf(name);
  VELK_LOGF_TRACE("[Achievement]HasAchieved, name = [%s]", wanted.c_str());
  if (achieved == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) {
    // The offline records belong to the signed-in user, so nothing can be said about another
    // player here.
    if (!IsCurrentUser()) return static_cast<VelkResult>(kResultOfflineMode);
    *achieved = false;
    offline::SingleAchievementInfo progress;
    const int answer = offline_store_.GetAchievementProgress(wanted, &progress);
    if (progress.unlock_time() != 0) *achieved = true;
    // The store's own code is passed on, so a caller may get something other than kSuccess
    // together with *achieved set to false.
    return static_cast<VelkResult>(answer);
  }
  AchievementMetaEntry meta;
  if (!KnownMeta("HasAchieved", wanted, &meta)) return kFailure;
  *achieved = false;
  AchievementState state;
  // Only an unlock time counts as achieved. Progress of 3 out of 10 with unlock time 0 is not, and
  // neither is a known achievement without a cached state.
  if (states_.GetAchievement(velk_id, meta.achievement_id, &state) &&
      state.unlock_time != 0) {
    *achieved = true;
  }
  return kSuccess;
}

// Collects definition and progress from the offline store or from the online caches, then builds
// the text in one place, so both modes give the same keys. A missing definition ends the call and
// leaves *achievement_info alone. Missing progress does not: `known` stays false and the text
// shows achieved 0 and cur_value 0.
VelkResult VelkPlayerAchievement::Impl::GetAchievementInfo(
    const VelkString& name, VelkString* achievement_info) {
  if (achievement_info == nullptr) return kErrorInvalidParam;
  const std::string wanted = TextOf(name);
  AchievementMetaEntry meta;
  bool known = false;
  uint32_t current_value = 0;
  uint32_t unlock_time = 0;
  if (outside_.offline()) {
    if (!IsCurrentUser()) return static_cast<VelkResult>(kResultOfflineMode);
    offline::SingleAchievementMeta stored;
    if (int answer = offline_store_.FindAchievementMeta(wanted, &stored);
        answer != 0) {
      return static_cast<VelkResult>(answer);
    }
    meta.name = stored.name();
    meta.description = stored.description();
    meta.display_name = stored.display_name();
    meta.achieved_icon_url = stored.achieved_icon_url();
    meta.unachieved_icon_url = stored.unachieved_icon_url();
    meta.process = stored.process();
    meta.hidden = stored.hidden();
    // A stored definition without this field leaves unlock_value at the initial value of
    // AchievementMetaEntry.
    if (stored.has_unlock_value()) meta.unlock_value = stored.unlock_value();
    offline::SingleAchievementInfo progress;
    if (offline_store_.GetAchievementProgress(wanted, &progress) == 0) {
      known = true;
      current_value = progress.current_value();
      unlock_time = progress.unlock_time();
    }
  } else {
    if (!KnownMeta("GetAchievement", wanted, &meta)) return kFailure;
    AchievementState state;
    if (states_.GetAchievement(velk_id, meta.achievement_id, &state)) {
      known = true;
      current_value = state.current_process;
      unlock_time = state.unlock_time;
    }
  }
  const bool achieved = known && unlock_time != 0;
  Json::Value info(Json::objectValue);
  info["name"] = wanted;
  info["description"] = meta.description;
  info["display_name"] = meta.display_name;
  info["icon_url"] = meta.achieved_icon_url;
  info["unachieved_icon_url"] = meta.unachieved_icon_url;
  info["achieved"] = achieved ? 1 : 0;
  info["is_process"] = meta.process;
  info["hidden"] = meta.hidden;
  info["cur_value"] =
      known && current_value != 0 ? Json::Value(current_value) : Json::Value(0);
  info["unlock_value"] = Json::Value(meta.unlock_value);
  // The key is absent while the achievement is locked. A reader has to look at "achieved" first
  // and cannot expect a time of 0.
  if (achieved) info["achieved_time"] = Json::Value(unlock_time);
  const std::string text = CompactJson(info);
  achievement_info->assign(text.c_str(), static_cast<uint32_t>(text.size()));
  return kSuccess;
}

// Names are appended and the array is not cleared first, so anything the caller left in it stays
// in front. Appending starts only after the definitions were obtained, so a failure there adds
// nothing.
VelkResult VelkPlayerAchievement::Impl::GetAllAchievementsName(
    VelkArray<VelkString>* names) {
  if (names == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) {
    offline::AchievementMetaInfo stored;
    if (int answer = offline_store_.GetAllAchievementMeta(&stored);
        answer != 0) {
      return static_cast<VelkResult>(answer);
    }
    for (const offline::SingleAchievementMeta& meta : stored.meta()) {
      names->push_back(VelkString(meta.name().c_str()));
    }
    return kSuccess;
  }
  if (VelkResult r = meta_cache_.DownloadAchievementMeta(); r != kSuccess) {
    VELK_LOGF_ERROR("[Achievement]DownloadAchievementMeta fail, %d", r);
    return r;
  }
  std::vector<std::string> all;
  meta_cache_.GetAllAchievementNames(&all);
  for (const std::string& name : all) {
    names->push_back(VelkString(name.c_str()));
  }
  return kSuccess;
}

// ---- Changes ---------------------------------------------------------------

VelkResult VelkPlayerAchievement::Impl::AsyncTriggerAchievementProgress(
    const VelkString& name, uint32_t current_value, uint32_t max_value,
    const VelkString& user_data) {
  // Checked before any lookup or write, so that one user's object cannot put changes into the
  // records of another.
  if (!IsCurrentUser()) return kErrorAchievementNotMyAchievement;
  const std::string wanted = TextOf(name);
  const uint32_t now = outside_.now_seconds();
  if (outside_.offline()) {
    VELK_LOGF_ERROR("[Achievement]offline AsyncTriggerAchievementProgress %s",
                    wanted.c_str());
    offline::SingleAchievementMeta meta;
    // Offline a definition is helpful but not required. With one, the kind is checked and an
    // achievement already unlocked is left alone. Without one the entry is recorded all the same,
    // to be checked at the replay, and no notice is due because there is no text to show.
    bool notice_due = false;
    if (offline_store_.FindAchievementMeta(wanted, &meta) == 0) {
      if (!meta.process()) {
        VELK_LOGF_ERROR(
            "[Achievement]AsyncTriggerAchievementProgress, achievement[%s] "
            "isn't process achievement",
            wanted.c_str());
        return kErrorInvalidParam;
      }
      if (UnlockedOffline(wanted)) return kSuccess;
      notice_due = true;
    } else {
      // A failed lookup may have left something in the message, and its unlock_value() is read
      // below as the limit.
      meta.Clear();
    }
    offline::SinglePendingAchievement entry;
    entry.set_name(wanted);
    // Set even when the value is 0: DoStorePendingAchievement recognises a progress entry by the
    // presence of this field, not by its value.
    entry.set_current_value(current_value);
    // The caller's limit wins over the definition's. With an unlock value of 50, a max_value of 20
    // unlocks at 20 and a max_value of 0 unlocks at 50. If neither gives a limit, it stays 0 and
    // the entry records progress without an unlock time.
    const uint32_t limit = max_value != 0 ? max_value : meta.unlock_value();
    entry.set_max_value(limit);
    if (limit != 0 && current_value >= limit) {
      entry.set_unlock_time(now);
    } else {
      // Progress that does not unlock is recorded without a notice, even where a definition was
      // found.
      notice_due = false;
    }
    return AddPendingOffline(entry, notice_due, meta);
  }

  VELK_LOGF_ERROR("[Achievement]AsyncTriggerAchievementProgress %s",
                  wanted.c_str());
  // The id, the kind and the default limit all come from the definition, so the change stops here
  // if the definitions cannot be had.
  if (VelkResult r = meta_cache_.DownloadAchievementMeta(); r != kSuccess) {
    VELK_LOGF_ERROR(
        "[Achievement]AsyncTriggerAchievementProgress %s, "
        "DownloadAchievementMeta fail, %d",
        wanted.c_str(), r);
    return r;
  }
  AchievementMetaEntry meta;
  if (!KnownMeta("AsyncTriggerAchievementProgress", wanted, &meta))
    return kFailure;
  if (!meta.process) {
    VELK_LOGF_ERROR(
        "[Achievement]AsyncTriggerAchievementProgress, achievement[%s] isn't "
        "process achievement",
        wanted.c_str());
    return kErrorInvalidParam;
  }
  const uint32_t limit = max_value != 0 ? max_value : meta.unlock_value;
  // Without a limit any value would unlock: a definition's unlock value of
  // 0 counts as none.
  if (limit == 0) {
    VELK_LOGF_ERROR(
        "[Achievement]AsyncTriggerAchievementProgress, achievement[%s]  "
        "doesn't have default unlock value",
        wanted.c_str());
    return kErrorInvalidParam;
  }
  AchievementState cached;
  // Online progress only goes up. With 7 cached, a value of 5 or 7 is answered with kSuccess but
  // neither cached nor sent, so no PlayerAchievementStored event follows. An achievement already
  // unlocked is treated the same way, whatever the value.
  if (states_.GetAchievement(velk_id, meta.achievement_id, &cached) &&
      (cached.unlock_time != 0 || cached.current_process >= current_value)) {
    return kSuccess;
  }
  AchievementState state;
  state.velk_id = velk_id;
  state.achievement_id = meta.achievement_id;
  // Reaching the limit is enough: with a limit of 10, a value of 10 gets the current time, while 9
  // gets 0 and stays progress.
  state.unlock_time = current_value >= limit ? now : 0;
  state.current_process = current_value;
  state.max_process = limit;
  std::vector<AchievementState> list = {state};
  // The cache is updated before the task is posted, so the check above already sees this value
  // when the next call comes in, even if the store has not run yet.
  states_.UpdateAchievements(velk_id, list);
  std::shared_ptr<Impl> self = shared_from_this();
  // Progress is posted for sending right away, whereas an unlock made by MakeAchievement waits for
  // AsyncStoreAchievement. The list and user_data are captured by value because the task can run
  // after this method has returned.
  outside_.post(
      [self, list, user_data] { self->DoStoreAchievement(list, user_data); });
  return kSuccess;
}

// Unlocks an achievement that has no progress. Online this only puts the state in the cache;
// AsyncStoreAchievement has to be called to send it. Offline it becomes a pending entry for
// DoStorePendingAchievement.
VelkResult VelkPlayerAchievement::Impl::MakeAchievement(
    const VelkString& name) {
  if (!IsCurrentUser()) return kErrorAchievementNotMyAchievement;
  const std::string wanted = TextOf(name);
  const uint32_t now = outside_.now_seconds();
  if (outside_.offline()) {
    VELK_LOGF_TRACE("[Achievement]offline MakeAchievement %s", wanted.c_str());
    offline::SingleAchievementMeta meta;
    bool notice_due = false;
    if (offline_store_.FindAchievementMeta(wanted, &meta) == 0) {
      // A progress achievement unlocks by its value, offline as online.
      if (meta.process()) {
        VELK_LOGF_ERROR(
            "[Achievement]MakeAchievement, [%s] is progress "
            "achievement",
            wanted.c_str());
        return kErrorInvalidParam;
      }
      // Already unlocked means nothing to do: a second entry would bring a second notice and a
      // later unlock time.
      if (UnlockedOffline(wanted)) return kSuccess;
      notice_due = true;
    }
    offline::SinglePendingAchievement entry;
    entry.set_name(wanted);
    // No current value is set, and none may be: the replay takes its presence as the mark of a
    // progress entry and would discard this one as a mismatch.
    entry.set_unlock_time(now);
    return AddPendingOffline(entry, notice_due, meta);
  }

  VELK_LOGF_TRACE("[Achievement]MakeAchievement %s", wanted.c_str());
  if (VelkResult r = meta_cache_.DownloadAchievementMeta(); r != kSuccess) {
    VELK_LOGF_ERROR(
        "[Achievement]MakeAchievement %s, DownloadAchievementMeta "
        "fail %d",
        wanted.c_str(), r);
    return r;
  }
  AchievementMetaEntry meta;
  if (!KnownMeta("MakeAchievement", wanted, &meta)) return kFailure;
  if (meta.process) {
    VELK_LOGF_ERROR(
        "[Achievement]MakeAchievement, [%s] is progress achievement",
        wanted.c_str());
    return kErrorInvalidParam;
  }
  AchievementState cached;
  if (states_.GetAchievement(velk_id, meta.achievement_id, &cached) &&
      cached.unlock_time != 0) {
    return kSuccess;
  }
  AchievementState state;
  state.velk_id = velk_id;
  state.achievement_id = meta.achievement_id;
  state.unlock_time = now;
  // A current value of 1 with a maximum of 0 is the form used for an achievement without progress.
  // The replay of offline unlocks sends the same pair.
  state.current_process = 1;
  state.max_process = 0;
  states_.SetAchievement(velk_id, state);
  return kSuccess;
}

// Works on states_ and makes no store call itself. Offline it is refused instead of recorded,
// since the pending entries built here express progress and unlocks but no withdrawal.
VelkResult VelkPlayerAchievement::Impl::CancelAchievement(
    const VelkString& name) {
  if (!IsCurrentUser()) return kErrorAchievementNotMyAchievement;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  const std::string wanted = TextOf(name);
  VELK_LOGF_TRACE("[Achievement]CancelAchievement %s", wanted.c_str());
  if (VelkResult r = meta_cache_.DownloadAchievementMeta(); r != kSuccess) {
    VELK_LOGF_ERROR(
        "[Achievement]CancelAchievement %s, DownloadAchievementMeta fail %d",
        wanted.c_str(), r);
    return r;
  }
  AchievementMetaEntry meta;
  if (!KnownMeta("CancelAchievement", wanted, &meta)) return kFailure;
  states_.CancelAchievement(velk_id, meta.achievement_id);
  return kSuccess;
}

// Runs on the caller's thread and returns with the backend's answer, unlike downloads and stores,
// which are posted. The cached states are cleared only after the backend has confirmed, so a
// failed call leaves them untouched.
VelkResult VelkPlayerAchievement::Impl::ResetAllAchievements() {
  if (!IsCurrentUser()) return kErrorAchievementNotMyAchievement;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  VELK_LOG_TRACE("[Achievement]ResetAllAchievements");
  ResetStatsRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(GameId());
  request.set_velkid(velk_id.id);
  request.set_need_to_reset_achievement(true);
  VELK_LOGF_TRACE("[Achievement]ResetAllAchievements stamp=%s", guid.c_str());
  ResetStatsResponse response;
  const bool ok = call.Call("AchievementServer.ResetStats", request, &response);
  const int http_status = call.http_status();
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]ResetAllAchievements invoke fail[%d]. stamp=%s, req=%s",
        http_status, guid.c_str(), request.ShortDebugString().c_str());
    return kErrorNetworkError;
  }
  // The presence test matters: protobuf reads a missing field as 0, so without it a reply lacking
  // the code would pass for a success.
  if (!response.has_reset_achievement_retcode() ||
      response.reset_achievement_retcode() != 0) {
    VELK_LOGF_ERROR(
        "[Achievement]ResetAllAchievements stamp=%s, req=%s, rsp=%s",
        guid.c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
    return kFailure;
  }
  VELK_LOGF_TRACE("[Achievement]ResetAllAchievements stamp=%s, req=%s, rsp=%s",
                  guid.c_str(), request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
  // The cache has to be cleared first, because both following steps read from it. The upload asks
  // for a rewrite since the count goes down, for example from 12 to 0. The local copy is rewritten
  // so that offline mode does not go on showing the old unlocks.
  states_.ResetPlayer(velk_id);
  DoUploadLeaderboard(true);
  DoRecordAchievementToLocalCache();
  return kSuccess;
}

// ---- Stores ----------------------------------------------------------------

VelkResult VelkPlayerAchievement::Impl::AsyncStoreAchievement(
    const VelkString& user_data) {
  // Offline changes are already in the offline store and are sent by the replay, so there is
  // nothing to do. No stored event is fired in this case, nor when nothing is pending.
  if (outside_.offline()) return kSuccess;
  std::vector<AchievementState> states;
  // The states are collected during the call and not in the task, so the task sends what was
  // pending at this moment. If sending fails, DoStoreAchievement queues them again.
  states_.GetPendingAchievements(velk_id, &states);
  if (states.empty()) return kSuccess;
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, states = std::move(states), user_data] {
    self->DoStoreAchievement(states, user_data);
  });
  return kSuccess;
}

// Sends all the states in one call, then works through the answer item by item. If the call fails,
// an event is fired for each state sent whose definition is known. If it is answered, events
// follow the returned items instead, so their number depends on the answer and not on the request.
void VelkPlayerAchievement::Impl::DoStoreAchievement(
    const std::vector<AchievementState>& states, const VelkString& user_data) {
  const uint32_t start_tick = outside_.tick_ms();
  const int32_t n = static_cast<int32_t>(states.size());
  const uint64_t game_id = GameId();
  StoreStatsRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(game_id);
  request.set_velkid(velk_id.id);
  for (const AchievementState& state : states) {
    Achievement* achievement = request.add_achievement();
    achievement->set_achievement_id(state.achievement_id);
    achievement->set_unlock_time(state.unlock_time);
    achievement->set_current_process(state.current_process);
    achievement->set_max_process(state.max_process);
  }
  VELK_LOGF_TRACE("[Achievement]DoStoreAchievement req: %s",
                  request.ShortDebugString().c_str());

  // Each achievement needs an event of its own, because the pointer is given away when the event
  // is fired. Result and progress are filled in by the code that uses it.
  auto new_event = [&](const std::string& name) {
    auto* event = new velk_event::PlayerAchievementStored();
    event->velk_id = velk_id;
    event->game_id = VelkGameID(game_id);
    event->user_data = user_data;
    event->achievement_name = name.c_str();
    return event;
  };
  const int32_t event_id =
      velk_event::PlayerAchievementStored::kInternalVelkEventEventId;
  qos::QosRecord qos;
  qos.qos_id = kQosAchievement;

  StoreStatsResponse response;
  const bool ok = call.Call("AchievementServer.StoreStats", request, &response);
  const int http_status = call.http_status();
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]DoStoreAchievement invoke failed[%d], stamp=%s, req=%s",
        http_status, guid.c_str(), request.ShortDebugString().c_str());
    for (const AchievementState& state : states) {
      AchievementMetaEntry meta;
      if (meta_cache_.GetAchievementMetaById(state.achievement_id, &meta) !=
          kSuccess) {
        VELK_LOGF_ERROR(
            "[Achievement]DoStoreAchievement, meta_id[%u] doesn't "
            "exist",
            state.achievement_id);
        continue;
      }
      auto* event = new_event(meta.name);
      event->result = kErrorNetworkError;
      outside_.fire_event(event_id, event);
    }
    // Pending again for real, also where the cache already holds the same
    // state; whatever was queued meanwhile is newer and wins.
    states_.RequeueAchievements(velk_id, states);
    // Same layout as the record at the end of the method: kind, HTTP status, return code, result,
    // number of states sent, elapsed ticks. With no reply to read a code from, 1 is reported.
    qos.int_values = {kQosKindStore,
                      http_status,
                      1,
                      kErrorNetworkError,
                      n,
                      static_cast<int32_t>(outside_.tick_ms() - start_tick)};
    outside_.report_qos(qos);
    return;
  }

  VELK_LOGF_TRACE("[Achievement]DoStoreAchievement stamp=%s, req=%s, rsp=%s",
                  guid.c_str(), request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
  // Keeps the last refusal for the quality record. Item codes of 0, 5 and 0 report 5, while the
  // result beside it stays kSuccess because the call as a whole was answered.
  int32_t last_retcode = 0;
  int new_unlocks = 0;
  for (const StoreStatsResponse::AchievementResult& item :
       response.achievement_result()) {
    const Achievement& achievement = item.achievement();
    AchievementMetaEntry meta;
    if (!KnownStoredMeta(achievement.achievement_id(), &meta)) continue;
    auto* event = new_event(meta.name);
    // The event carries the progress from the backend's answer and not the values that were sent.
    // It is filled in for refused items too.
    event->current_progress = achievement.current_process();
    event->max_progress = achievement.max_process();
    const AchievementState state = StateOf(velk_id, achievement);
    if (item.retcode() != 0) {
      VELK_LOGF_ERROR(
          "[Achievement]DoStoreAchievement, result = [%s],achievement_id = "
          "[%u], stamp[%s]",
          item.ShortDebugString().c_str(), achievement.achievement_id(),
          guid.c_str());
      event->result = kErrorAchievement;
      last_retcode = item.retcode();
      outside_.fire_event(event_id, event);
      continue;
    }
    // Has to be asked before ApplyStoreResult, which puts this very unlock into the cache. Asked
    // afterwards, the unlock would already be known and no notice would appear.
    const bool new_unlock =
        state.unlock_time != 0 &&
        !states_.IsUnlockKnown(velk_id, state.achievement_id);
    states_.ApplyStoreResult(velk_id, state);
    event->result = kSuccess;
    outside_.fire_event(event_id, event);
    if (new_unlock) {
      ++new_unlocks;
      // Shown after the result is applied, so that the achieved count in the notice includes this
      // unlock.
      ShowOnlineUnlockNotice(meta, guid);
    } else {
      VELK_LOGF_TRACE("[Achievement][%s] don't need to AsyncShowFloatWindow",
                      meta.name.c_str());
    }
  }
  // The board holds a total, so one upload after the loop is enough: three new unlocks in one
  // answer raise the score by three with a single call.
  if (new_unlocks > 0) DoUploadLeaderboard(false);
  DoRecordAchievementToLocalCache();
  qos.int_values = {kQosKindStore,
                    http_status,
                    last_retcode,
                    kSuccess,
                    n,
                    static_cast<int32_t>(outside_.tick_ms() - start_tick)};
  outside_.report_qos(qos);
}

// Replays what was recorded offline. Each entry is either put in `settled` by the checks below or
// sent and remembered in `sent` until the backend answers for it. The checks rely on loaded
// definitions and current states, which is why DoRequestAchievement calls this after its download.
void VelkPlayerAchievement::Impl::DoStorePendingAchievement() {
  // The offline store holds the signed-in user's records only.
  if (!IsCurrentUser()) return;
  offline::PendingAchievementInfo pending;
  offline_store_.GetPendingAchievementList(&pending);
  StoreStatsRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(GameId());
  request.set_velkid(velk_id.id);
  bool any_unlock = false;
  // Entries that leave the record once a call completes, whatever it
  // answers for the others.
  std::vector<offline::SinglePendingAchievement> settled;
  // The entry each sent achievement came from, by id.
  std::map<uint32_t, offline::SinglePendingAchievement> sent;

  for (const offline::SinglePendingAchievement& p :
       pending.pending_achievement()) {
    AchievementMetaEntry meta;
    // The request carries ids, so an entry whose name has no definition cannot be sent. The caller
    // stops early when the definitions fail to load, so a name missing here is missing from a
    // loaded set and the entry can be given up.
    if (meta_cache_.GetAchievementMeta(p.name(), &meta) != kSuccess) {
      VELK_LOGF_ERROR(
          "[Achievement]Uoload offline mete, meta[%s] doesn't exist",
          p.name().c_str());
      settled.push_back(p);
      continue;
    }
    // The record is only obfuscated: its kind is checked against the
    // definition whether or not a state is cached.
    if (meta.process != p.has_current_value()) {
      VELK_LOGF_ERROR(
          "[Achievement]Uoload offline mete, achv[%s] type not match, ignore",
          p.name().c_str());
      settled.push_back(p);
      continue;
    }
    AchievementState server;
    // Leaves out entries that the cached state has overtaken. With 7 cached and no unlock, offline
    // progress of 5 or 7 is dropped and 9 is sent. An entry with an unlock time is dropped only if
    // the cached state is unlocked as well.
    if (states_.GetAchievement(velk_id, meta.achievement_id, &server) &&
        (server.unlock_time != 0 ||
         (p.unlock_time() == 0 &&
          server.current_process >= p.current_value()))) {
      VELK_LOGF_ERROR(
          "[Achievement]Uoload offline mete, achv[%s] older than server, "
          "ignore",
          p.name().c_str());
      settled.push_back(p);
      continue;
    }
    Achievement* achievement = request.add_achievement();
    achievement->set_achievement_id(meta.achievement_id);
    if (meta.process) {
      // The limit may be known only now: an entry recorded offline without a definition can have a
      // maximum of 0 and takes the definition's value here.
      const uint32_t limit =
          p.max_value() != 0 ? p.max_value() : meta.unlock_value;
      // Only a value that reaches a real limit unlocks.
      uint32_t unlock_time = 0;
      if (limit != 0 && p.current_value() >= limit) {
        // An entry recorded without a limit has no unlock time even if its value was high enough.
        // With a value of 50 and a definition that unlocks at 50, it unlocks now and takes the
        // entry's action time.
        unlock_time = p.unlock_time() != 0 ? p.unlock_time() : p.action_time();
      }
      achievement->set_unlock_time(unlock_time);
      achievement->set_current_process(p.current_value());
      achievement->set_max_process(limit);
    } else {
      achievement->set_unlock_time(p.unlock_time());
      achievement->set_current_process(1);
      achievement->set_max_process(0);
    }
    if (achievement->unlock_time() != 0) any_unlock = true;
    // Keyed by id because the answer identifies achievements by id, while the offline store's
    // entries are keyed by name.
    sent[meta.achievement_id] = p;
  }
  if (request.achievement_size() == 0) return;

  VELK_LOGF_TRACE("[Achievement]DoStorePendingAchievement req=%s",
                  request.ShortDebugString().c_str());
  StoreStatsResponse response;
  const bool ok = call.Call("AchievementServer.StoreStats", request, &response);
  const int http_status = call.http_status();
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]DoStorePendingAchievement http fail, stamp=%s, http "
        "code: %d",
        guid.c_str(), http_status);
    // Leaving here skips the settling below, so the whole pending list is still there for the next
    // replay, including the entries sorted out above.
    return;
  }
  for (const StoreStatsResponse::AchievementResult& item :
       response.achievement_result()) {
    const Achievement& achievement = item.achievement();
    if (item.retcode() != 0) {
      VELK_LOGF_ERROR(
          "[Achievement]DoStorePendingAchievement, stamp=%s, rsp: %s",
          guid.c_str(), response.ShortDebugString().c_str());
      // A refusal is the backend's answer: sent again it would be refused
      // again at every later replay.
      auto refused = sent.find(achievement.achievement_id());
      if (refused != sent.end()) {
        settled.push_back(refused->second);
        // Erasing the entry keeps it from being settled twice if the answer names the same id
        // again.
        sent.erase(refused);
      }
      continue;
    }
    AchievementMetaEntry meta;
    if (!KnownStoredMeta(achievement.achievement_id(), &meta)) continue;
    // A replayed change only updates the cache. No stored event is fired and no notice is shown
    // here; where the definition was known offline, the notice already came with the change.
    states_.ApplyStoreResult(velk_id, StateOf(velk_id, achievement));
    auto from = sent.find(achievement.achievement_id());
    if (from != sent.end()) {
      settled.push_back(from->second);
      sent.erase(from);
    }
  }
  // Unanswered entries stay for the next replay: a lost answer is not a
  // refusal.
  offline_store_.SettlePendingAchievements(settled);
  // Comes after the accepted states were applied, because the uploaded count is taken from
  // states_.
  if (any_unlock) DoUploadLeaderboard(false);
}

// Rebuilds the offline copy of the signed-in user's states from the cache and hands it over as a
// whole. States that have left the cache thereby leave the copy too, which is how a reset reaches
// offline mode.
void VelkPlayerAchievement::Impl::DoRecordAchievementToLocalCache() {
  if (!IsCurrentUser()) return;
  offline::AchievedAchievementInfo record;
  record.set_game_id(GameId());
  record.set_velk_id(velk_id.id);
  std::vector<AchievementState> states;
  states_.GetStatesForLocalCache(velk_id, &states);
  for (const AchievementState& state : states) {
    AchievementMetaEntry meta;
    // Offline progress is looked up by name, and the name comes from the definition, so a state
    // without one would be of no use in the copy.
    if (meta_cache_.GetAchievementMetaById(state.achievement_id, &meta) !=
        kSuccess) {
      VELK_LOGF_ERROR(
          "[Achievement]DoRecordAchievementToLocalCache, meta_id[%u] doesn't "
          "exist",
          state.achievement_id);
      continue;
    }
    offline::SingleAchievementInfo* info = record.add_achievement_info();
    info->set_achievement_id(state.achievement_id);
    info->set_achievement_name(meta.name);
    info->set_current_value(state.current_process);
    info->set_unlock_time(state.unlock_time);
  }
  offline_store_.SetAchievedAchievements(record);
}

// ---- Notices and the count board -------------------------------------------

void VelkPlayerAchievement::Impl::ShowOnlineUnlockNotice(
    const AchievementMetaEntry& meta, const std::string& stamp) {
  VELK_LOGF_TRACE("[Achievement]begin to AsyncShowFloatWindow, stamp[%s]",
                  stamp.c_str());
  // Both counts come from the online caches at this moment: with 3 unlocks and 20 definitions the
  // notice says 3 of 20. The offline notice takes both from the offline store instead.
  const std::string text = UnlockNoticeText(
      meta.name, meta.description, meta.display_name, meta.achieved_icon_url,
      states_.CountAchieved(velk_id), meta_cache_.GetAchievementMetaCount(),
      outside_.now_seconds());
  VELK_LOGF_TRACE("[Achievement] AsyncShowAchievementFloatingWindow: json: %s",
                  text.c_str());
  const VelkResult answer = ShowUnlockNotice(text);
  // A notice that cannot be shown is only logged. The unlock is already stored, and its event has
  // been fired.
  if (answer != kSuccess) {
    VELK_LOGF_ERROR(
        "[Achievement]AsyncShowFloatWindow fail, result = [%d] ,achievement_id "
        "= [%u], stamp[%s]",
        answer, meta.achievement_id, stamp.c_str());
  }
}

// Shows the unlock notice for a change made offline, directly on the thread that made the change.
// Without the two counts from the offline store no notice is shown, and the store's code is
// returned.
VelkResult VelkPlayerAchievement::Impl::AsyncShowAchievementFloatingWindow(
    const std::string& name, const offline::SingleAchievementMeta& meta) {
  uint32_t total = 0;
  uint32_t achieved = 0;
  if (int answer = offline_store_.CountAchievements(&total, &achieved);
      answer != 0) {
    return static_cast<VelkResult>(answer);
  }
  const std::string text = UnlockNoticeText(
      name, meta.description(), meta.display_name(), meta.achieved_icon_url(),
      achieved, total, outside_.now_seconds());
  VELK_LOGF_TRACE(
      "[Achievement] AsyncShowAchievementFloatingWindow Offline json: %s",
      text.c_str());
  const VelkResult answer = ShowUnlockNotice(text);
  if (answer != kSuccess) {
    VELK_LOGF_ERROR(
        "[Achievement]AsyncShowAchievementFloatingWindow fail, result = [%d], "
        "achievement_name = [%s]",
        answer, name.c_str());
  }
  return answer;
}

// Finds the board that holds the achievement count by its name and remembers its id. An id of 0
// means not found yet: a failure leaves the id as it was, so the next upload tries again.
bool VelkPlayerAchievement::Impl::DoFindLeaderboard() {
  const uint64_t game_id = GameId();
  FindLeaderboardRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_game_id(game_id);
  request.set_leaderboard_name(CountLeaderboardName(game_id));
  VELK_LOGF_TRACE("[Achievement]DoFindLeaderboard stamp[%s], req[%s]",
                  guid.c_str(), request.ShortDebugString().c_str());
  FindLeaderboardResponse response;
  const bool ok =
      call.Call("LeaderboardService.FindLeaderboard", request, &response);
  const int http_status = call.http_status();
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]DoFindLeaderboard, invoke failed[%d], "
        "stamp[%s]",
        http_status, guid.c_str());
    return false;
  }
  VELK_LOGF_TRACE("[Achievement]DoFindLeaderboard stamp=%s, req=%s, rsp=%s",
                  guid.c_str(), request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[Leaderboard]DoFindLeaderboard, rsp failed[%u], stamp[%s]",
                    response.result(), guid.c_str());
    return false;
  }
  // Read and written through load and store because uploads run both in posted store tasks and on
  // the thread that calls ResetAllAchievements.
  count_leaderboard_id.store(response.meta().leaderboard_id());
  return true;
}

// Uploads how many achievements the player has unlocked. Failures are logged and not reported
// back, since the store or reset that led here has already been answered by the backend.
void VelkPlayerAchievement::Impl::DoUploadLeaderboard(bool rewrite) {
  if (outside_.offline()) return;
  const uint32_t count = states_.CountAchieved(velk_id);
  // The board is looked up only while its id is still 0; later uploads reuse the id and save that
  // call.
  if (count_leaderboard_id.load() == 0 && !DoFindLeaderboard()) return;
  UploadLeaderboardRequest request;
  service::ServiceCall call(outside_);
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_game_id(GameId());
  request.set_leaderboard_id(count_leaderboard_id.load());
  request.set_src_velk_id(velk_id.id);
  request.set_upload_type(rewrite ? kUploadRewrite : kUploadKeepBetter);
  // A double holds each 32-bit count exactly, so nothing is rounded.
  request.set_score(static_cast<double>(count));
  VELK_LOGF_TRACE("[Achievement]DoUploadLeaderboard stamp[%s]", guid.c_str());
  UploadLeaderboardResponse response;
  const bool ok =
      call.Call("LeaderboardService.UploadLeaderboard", request, &response);
  const int http_status = call.http_status();
  if (!ok) {
    VELK_LOGF_ERROR(
        "[Achievement]DoUploadLeaderboard, invoke failed[%d], "
        "stamp[%s]",
        http_status, guid.c_str());
    return;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR(
        "[Achievement]DoUploadLeaderboard fail stamp=%s, req=%s, "
        "rsp=%s",
        guid.c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
    return;
  }
  VELK_LOGF_TRACE("[Achievement]DoUploadLeaderboard stamp=%s, req=%s, rsp=%s",
                  guid.c_str(), request.ShortDebugString().c_str(),
                  response.ShortDebugString().c_str());
}

}  // namespace velk
