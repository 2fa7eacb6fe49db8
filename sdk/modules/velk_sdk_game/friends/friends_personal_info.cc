// The friends' personal information: names, levels and avatars served from a
// six-hour cache or fetched in one batch, and the cache handed to the
// cache-data manager after every fetch.
#include <set>
#include <string>
#include <vector>

#include "sdk/common/player_mail.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

// Answers a game's request for its friends' profiles. AsyncGetPersonalInfo checks the input on the
// caller's thread and posts DoGetPersonalInfo, which sorts the ids into those with a fresh cache
// record and those to fetch, asks the backend once for the second group, fires one event with both
// and hands the cache on. The cache, personal_info_, is guarded by lock_, which is not held across
// the backend call, the event or the write. A refusal by the first checks is a return value with
// no event; a later failure arrives in the event.
constexpr uint32_t kMaxPersonalInfoIds = 50;
// A record fetched at second 1700000000 expires at 1700021600; it is still served in that second
// and fetched again from 1700021601 on.
constexpr uint32_t kPersonalInfoLifeSeconds = 21600;

VelkString TextOf(const std::string& text) {
  VelkString out;
  // The length is passed along, so the copy does not depend on finding a terminating zero.
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

}  // namespace

VelkResult VelkFriendsImpl::Pimpl::AsyncGetPersonalInfo(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncGetPersonalInfo, size = [%u], user_data = [%s]",
      velk_ids.size(), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  // From 1 to 50 ids pass; an empty list or 51 ids are refused before anything is posted.
  if (velk_ids.size() == 0 || velk_ids.size() > kMaxPersonalInfoIds) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncGetPersonalInfo, input param is invalid");
    return kErrorInvalidParam;
  }
  const FriendList& friends = friends_.Read();
  // One id that is not a friend refuses the whole request: for {7, 8} with 8 no friend, nothing is
  // fetched or answered for 7 either.
  for (uint32_t i = 0; i < velk_ids.size(); ++i) {
    const uint64_t id = velk_ids.Item(i).id;
    if (!friends.Contains(id)) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]AsyncGetPersonalInfo, velk_id[%llu] is not "
          "friend",
          static_cast<unsigned long long>(id));
      return kErrorPlayerUserNotFriend;
    }
  }
  // The list and the user data are captured by value, because the task may run after the caller's
  // own are gone.
  Post([this, velk_ids, user_data] { DoGetPersonalInfo(velk_ids, user_data); });
  return kSuccess;
}

// Takes lock_ itself, so a caller must not hold it: std::mutex cannot be locked twice by one
// thread. `fresh` is written only when the answer is true.
bool VelkFriendsImpl::Pimpl::IsNeedUseCachePersonalInfo(
    uint64_t velk_id, uint32_t now, velk_cache_data::VelkPersonalInfo* fresh) {
  bool use = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = personal_info_.find(velk_id);
    if (found == personal_info_.end()) {
      VELK_LOG_TRACE(
          "[VelkFriendsImpl]IsNeedUseCachePersonalInfo, no cache data");
    } else {
      VELK_LOGF_TRACE(
          "[VelkFriendsImpl]IsNeedUseCachePersonalInfo, expire_time_stamp = "
          "[%u], current_time_stamp = [%u]",
          found->second.expire_time_stamp(), now);
      use = found->second.expire_time_stamp() >= now;
      // Read under the same hold as the test, so a fetch that replaces the
      // record in between cannot hand out a half of each.
      if (use) *fresh = found->second;
    }
  }
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]IsNeedUseCachePersonalInfo, ret = [%u], velk_id = "
      "[%llu]",
      use ? 1u : 0u, static_cast<unsigned long long>(velk_id));
  return use;
}

// When either id is 0 the answer is false and `address` keeps what it held.
bool VelkFriendsImpl::Pimpl::GetPersonalEmailAddress(
    uint64_t game_id, uint64_t velk_id, VelkString* address) const {
  if (game_id == 0 || velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]GetPersonalEmailAddress, input param is invalid");
    return false;
  }
  *address = TextOf(PlayerMailAddress(velk_id, game_id, outside_.mail_domain));
  return true;
}

void VelkFriendsImpl::Pimpl::DoGetPersonalInfo(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  // The clock is read once, so all ids are judged against the same second, and the life of a
  // fetched record counts from before the request was sent.
  const uint32_t now = outside_.now_seconds();
  std::vector<PlayerPersonalInfo> answers;
  std::vector<uint64_t> to_fetch;
  size_t served = 0;
  for (uint32_t i = 0; i < velk_ids.size(); ++i) {
    const uint64_t id = velk_ids.Item(i).id;
    velk_cache_data::VelkPersonalInfo record;
    // A missing record and an expired one are treated alike: both ids go into the one batch
    // request.
    if (!IsNeedUseCachePersonalInfo(id, now, &record)) {
      to_fetch.push_back(id);
      continue;
    }
    VELK_LOGF_TRACE(
        "[VelkFriendsImpl]DoGetPersonalInfo, use cache data, velk_id = [%llu]",
        static_cast<unsigned long long>(id));
    PlayerPersonalInfo info;
    info.velk_id = record.velk_id();
    info.error_code = kSuccess;
    info.velk_level = static_cast<int32_t>(record.velk_level());
    info.velk_name = TextOf(record.velk_name());
    info.avatar_url = TextOf(record.avatar_url());
    // The answer is not looked at: without a mail address the player still counts as served, with
    // the field left as it was made.
    GetPersonalEmailAddress(game_id_, record.velk_id(), &info.email_address);
    // Cached players come first, in the order asked, and fetched ones follow in the reply's order.
    // If 8 alone is fresh in {7, 8, 9}, the list starts with 8, so the game has to match entries
    // by velk_id and not by position.
    answers.push_back(info);
    ++served;
  }

  VelkResult outcome = kSuccess;
  if (to_fetch.empty()) {
    VELK_LOG_TRACE(
        "[VelkFriendsImpl]DoGetPersonalInfo, use cache data, no need send "
        "request to server");
  } else {
    GetBatchUserProfileRequest request;
    request.set_gameid(game_id_);
    request.set_self_velkid(velk_id_);
    request.set_self_xkqid(xkq_id_);
    for (uint64_t id : to_fetch)
      request.add_user_profile_list()->set_velkid(id);
    VELK_LOGF_TRACE("[VelkFriendsImpl]DoGetPersonalInfo, req = [%s]",
                    MessageLogText(request).c_str());
    GetBatchUserProfileResponse reply;
    service::ServiceCall call(outside_);
    if (!call.Call("UserProfileServer.GetBatchUserProfile", request, &reply)) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]DoGetPersonalInfo, invoke failed, result = [%d]",
          call.failure_code());
      // Failures are kept in `outcome` instead of returning, since cached players may still have
      // to be answered and the event must be fired in any case.
      outcome = kErrorNetworkError;
    } else {
      VELK_LOGF_TRACE("[VelkFriendsImpl]DoGetPersonalInfo, rsp = [%s]",
                      MessageLogText(reply).c_str());
      if (reply.result() != 0) {
        VELK_LOGF_ERROR("[VelkFriendsImpl]DoGetPersonalInfo, result = [%u]",
                        reply.result());
        outcome = static_cast<VelkResult>(kResultReplyFailure);
      }
    }
    if (outcome == kSuccess) {
      const std::set<uint64_t> asked(to_fetch.begin(), to_fetch.end());
      for (const UserProfile& profile : reply.user_profile_list()) {
        // Only what was asked is answered and cached: a stray profile must
        // not become a cached friend of this player.
        if (asked.count(profile.velkid()) == 0) {
          VELK_LOGF_ERROR(
              "[VelkFriendsImpl]DoGetPersonalInfo, velk_id[%llu] was not "
              "asked, dropped",
              static_cast<unsigned long long>(profile.velkid()));
          continue;
        }
        PlayerPersonalInfo info;
        info.velk_id = profile.velkid();
        // A non-zero state fails this one player, not the batch: the entry carries kErrorPlayer
        // with no name or level, and nothing is stored for it.
        if (profile.state() != 0) {
          VELK_LOGF_ERROR("[VelkFriendsImpl]DoGetPersonalInfo, result = [%u]",
                          profile.state());
          info.error_code = kErrorPlayer;
          answers.push_back(info);
          continue;
        }
        info.error_code = kSuccess;
        info.velk_level = static_cast<int32_t>(profile.velk_level());
        info.velk_name = TextOf(profile.nick_name());
        info.avatar_url = TextOf(profile.avatar_url());
        GetPersonalEmailAddress(game_id_, profile.velkid(),
                                &info.email_address);
        answers.push_back(info);
        ++served;
        velk_cache_data::VelkPersonalInfo record;
        record.set_velk_id(profile.velkid());
        record.set_velk_level(profile.velk_level());
        record.set_velk_name(profile.nick_name());
        record.set_avatar_url(profile.avatar_url());
        record.set_expire_time_stamp(now + kPersonalInfoLifeSeconds);
        // Held for this one store and released at the end of each pass, so other tasks can read
        // the cache in between and the write at the end of the task can take the lock.
        std::lock_guard<std::mutex> hold(lock_);
        personal_info_[profile.velkid()] = record;
      }
    } else if (served != 0) {
      // The event reports success for the players from the cache; the others
      // must not look served, so each says why it is missing.
      for (uint64_t id : to_fetch) {
        PlayerPersonalInfo info;
        info.velk_id = id;
        info.error_code = outcome;
        answers.push_back(info);
      }
    }
  }

  auto* event = new velk_event::VelkUsersInfoData;
  for (const PlayerPersonalInfo& info : answers) {
    event->user_info_list.push_back(info);
  }
  // The outcome reaches the event only when there is no entry at all; otherwise the game must read
  // the error code of each entry.
  Fire(event, answers.empty() ? outcome : kSuccess, user_data);
  WritePersonalInfoToCacheData();
}

// Takes cache_write_lock_ and then lock_; code that needs both must keep this order, or two
// threads can block each other. If one task copies 3 records and another then copies 4, the outer
// lock stops the list of 3 from being written last.
void VelkFriendsImpl::Pimpl::WritePersonalInfoToCacheData() {
  // The write lock is taken first, so lists reach the cache-data manager in
  // the order they were copied; the friends lock is held only for the copy,
  // never while the file is written.
  std::lock_guard<std::mutex> writing(cache_write_lock_);
  velk_cache_data::VelkPersonalInfoList list;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The whole map is copied, expired records included, so each write is a full list and not a
    // change to the one before.
    for (const auto& [id, record] : personal_info_) {
      *list.add_personal_info() = record;
    }
  }
  VELK_LOGF_TRACE("[VelkFriendsImpl]WritePersonalInfoToCacheData, size = [%u]",
                  static_cast<uint32_t>(list.personal_info_size()));
  outside_.write_personal_info(list);
}

}  // namespace velk
