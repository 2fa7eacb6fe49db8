/*
 * Asks the backend for batches of player profiles, on a posted task or on the caller's thread, and
 * for one player's ban status. Both profile forms share their steps: StartRequest stamps a
 * request, AddPlayers adds the translated ids, and FillInfos turns the reply into records that
 * carry display ids again. The asynchronous form does the first two before it returns, so bad ids
 * are refused at once; its task makes the call, fires the event and reports QoS. The synchronous
 * form does it all in place and reports no QoS. The one state shared between calls is the QoS
 * reporter pointer.
 */
#include "sdk/modules/velk_sdk/store/query_protocol_players.h"

#include <atomic>
#include <cinttypes>
#include <string>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/player_mail.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_id_mapping.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk::query_protocol {
namespace {

// A per-profile state, compared in FillInfos; it is not a result of the whole reply.
constexpr uint32_t kStateNotFriend = 2250009;  // of the profile service
constexpr uint32_t kQosPlayersInfo = 1;
// Rejected means the arguments were refused and no task was posted; failed means the task ran but
// the call or the backend's result was bad.
enum QosOutcome : uint32_t { kQosDone = 0, kQosFailed = 1, kQosRejected = 2 };

// Null stands for the process's own reporter. Atomic because callers' threads and posted tasks
// both read it, and it can be replaced while they run.
std::atomic<const VelkSDKQOSFriends*> g_qos{nullptr};

// The five slots are positional: players asked for, profiles answered, the friends-only flag, the
// outcome and the backend's result code. A rejected query for 51 players sends 51, 0, flag, 2, 0.
void ReportQos(uint32_t list_count, uint32_t reply_count, bool friends_only,
               uint32_t outcome, uint32_t result_code) {
  QosFriendsRequest request;
  request.type = kQosPlayersInfo;
  request.values[0] = list_count;
  request.values[1] = reply_count;
  request.values[2] = friends_only ? 1 : 0;
  request.values[3] = outcome;
  request.values[4] = result_code;
  // Loaded once into a local, so the null test and the call see the same pointer even if the
  // reporter is swapped between them.
  const VelkSDKQOSFriends* qos = g_qos.load();
  (qos != nullptr ? qos : VelkSDKQOSFriends::Instance())
      ->HandleRequest(&request);
}

// The length is passed along, so the copy does not depend on finding a terminator in the protobuf
// string.
VelkString TextOf(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

// The request both forms send, without its players, stamped with `call`'s
// session. `operation` names the stamp's trace line.
void StartRequest(const char* operation, uint64_t game_id, bool friends_only,
                  const service::ServiceCall& call,
                  GetBatchUserProfileRequest* request) {
  request->set_gameid(game_id);
  request->set_request_type(friends_only ? kRequestTypeFriendOnly
                                         : kRequestTypeNoRequest);
  // The stamp comes from `call`, which may be another object than the one that later sends the
  // request.
  call.Stamp(request->mutable_stamp());
  VELK_LOGF_TRACE("[QueryProtocolMgr]%s stamp[%s]", operation,
                  call.guid().c_str());
}

// Adds the players, display ids translated back to velk ids. False, logged
// under `operation`, for an id that gives no velk id to ask for.
bool AddPlayers(const char* operation, const VelkArray<VelkID>& velk_ids,
                GetBatchUserProfileRequest* request) {
  // Callers may hold display ids that FillInfos gave out earlier, so this is the reverse of its
  // translation. Both directions go through the same mapping object.
  VelkIdMapping& mapping = VelkIdMappingInstance();
  for (uint32_t i = 0; i < velk_ids.size(); ++i) {
    const uint64_t id = velk_ids.Item(i).id;
    const uint32_t kind = mapping.ClassifyId(id);
    // Only ids classed as platform accounts are translated; others are asked for as they stand. A
    // plain 0 therefore ends in the refusal below, just like a platform id without a translation.
    const uint64_t asked =
        kind == VelkIdMapping::kIdPlatformAccount ? mapping.ToVelkId(id) : id;
    if (asked == 0) {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]%s, GetRealVelkID failed. id_type = %u, "
          "velk_id = %" PRIu64,
          operation, kind, id);
      // Players before the bad one are already in the request, so a caller must drop the request
      // on false. Both callers do, and one bad id refuses the whole list.
      return false;
    }
    request->add_user_profile_list()->set_velkid(asked);
  }
  return true;
}

// One answer per profile, in the reply's order, after what `infos` held: a
// caller that asks 50 at a time into one array keeps every chunk's names.
void FillInfos(const char* operation, uint64_t game_id,
               const GetBatchUserProfileResponse& reply,
               VelkArray<PlayerPersonalInfo>* infos) {
  VelkIdMapping& mapping = VelkIdMappingInstance();
  const std::string domain = PlayerMailDomainSetting();
  // The old size is where this reply's records start. With 50 records held and 20 profiles
  // answered, base is 50, the array grows to 70, and profile 0 lands at index 50.
  const uint32_t base = infos->size();
  infos->resize(base + static_cast<uint32_t>(reply.user_profile_list_size()));
  for (int i = 0; i < reply.user_profile_list_size(); ++i) {
    const UserProfile& profile = reply.user_profile_list(i);
    // A mapping of 0 means the player has no platform id to show; the velk id from the reply is
    // then shown instead, so a record does not get 0 merely for want of a mapping.
    const uint64_t shown = mapping.ToPlatformId(profile.velkid());
    const uint64_t display_id = shown != 0 ? shown : profile.velkid();
    VELK_LOGF_TRACE("[QueryProtocolMgr]%s, real_id = %" PRIu64
                    ", display_id = %" PRIu64,
                    operation, profile.velkid(), display_id);
    // A fresh record for each profile, so a name or address from one player cannot carry over to
    // the next.
    PlayerPersonalInfo info;
    info.velk_id = display_id;
    // A bad state spoils only its own record: the player keeps a place in the array with the
    // display id and an error code, and the loop goes on. State 2250009 gives
    // kErrorPlayerUserNotFriend, any other nonzero state kErrorPlayer.
    if (profile.state() != 0) {
      VELK_LOGF_ERROR("[QueryProtocolMgr]%s, common_node error_code = [%u]",
                      operation, profile.state());
      info.error_code = profile.state() == kStateNotFriend
                            ? kErrorPlayerUserNotFriend
                            : kErrorPlayer;
    } else {
      info.error_code = kSuccess;
      info.velk_level = static_cast<int32_t>(profile.velk_level());
      info.velk_name = TextOf(profile.nick_name());
      info.avatar_url = TextOf(profile.avatar_url());
      // Built from the velk id, not the display id put in the record above. The domain was read
      // once before the loop, so all the addresses of one reply share it.
      const std::string mail =
          PlayerMailAddress(profile.velkid(), game_id, domain);
      info.email_address = TextOf(mail);
      VELK_LOGF_TRACE("[QueryProtocolMgr]%s, email_address_maker = [%s]",
                      operation, mail.c_str());
    }
    infos->Item(base + static_cast<uint32_t>(i)) = info;
  }
}

// Runs as the posted task. Whatever happens to the call, the event is fired once and one QoS
// record follows, so an accepted query does not end in silence.
void DoGetUserInfo(uint32_t list_count, uint64_t game_id, uint64_t velk_id,
                   bool friends_only, const VelkString& user_data,
                   const GetBatchUserProfileRequest& request) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]DoGetUserInfo, list_set_count = %u",
                  list_count);
  // Filled in before the call, so a failed query still tells the listener whose it was and returns
  // its `user_data`; only the player list stays empty.
  auto* event = new velk_event::VelkUsersInfoData;
  event->velk_id = velk_id;
  event->game_id = game_id;
  event->user_data = user_data;
  GetBatchUserProfileResponse reply;
  // Starts as failed and is changed only in the branch that has filled the list, so both failure
  // branches need no assignment of their own.
  uint32_t outcome = kQosFailed;
  uint32_t reply_count = 0;
  // The request was stamped when it was accepted: this call only carries it.
  service::ServiceCall call;
  // Two separate failures: the call did not succeed, or it did and the backend refused it in
  // `result`. The reply's profiles are read only when neither happened.
  if (!call.Call("UserProfileServer.GetBatchUserProfile", request, &reply)) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]DoGetUserInfo, invoke failed, "
        "result = [%d]",
        call.http_status());
  } else if (reply.result() != 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]DoGetUserInfo, invoke failed, "
        "rsp.result = [%u]",
        reply.result());
  } else {
    FillInfos("DoGetUserInfo", game_id, reply, &event->user_info_list);
    outcome = kQosDone;
    reply_count = static_cast<uint32_t>(reply.user_profile_list_size());
  }
  event->result = outcome == kQosDone ? kSuccess : kFailure;
  // The event is handed over here and not touched again; the report below uses locals, which is
  // why the reply's size was saved in `reply_count`.
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  ReportQos(list_count, reply_count, friends_only, outcome,
            outcome == kQosDone ? 0 : reply.result());
}

}  // namespace

// Everything that can be judged from the arguments is judged here, on the caller's thread. After
// kSuccess the outcome comes through the event alone.
VelkResult AsyncGetPlayersInfo(uint64_t game_id, uint64_t velk_id,
                               uint64_t xkq_id, bool friends_only,
                               const VelkArray<VelkID>& velk_ids,
                               const VelkString& user_data) {
  const uint32_t count = velk_ids.size();
  VELK_LOGF_TRACE("[QueryProtocolMgr]AsyncGetPlayersInfo game_id = %" PRIu64
                  ", my_velk_id = %" PRIu64 ", my_xkq_id = %" PRIu64
                  " list_count = %u is_friend_only = %u",
                  game_id, velk_id, xkq_id, count, friends_only ? 1u : 0u);
  // Every refusal goes through here, so none escapes the QoS count. The reply count is 0 and the
  // result code 0, since no backend was asked.
  auto reject = [&] {
    ReportQos(count, 0, friends_only, kQosRejected, 0);
    return kErrorInvalidParam;
  };
  // 1 to 50 players pass; 0 and 51 are refused.
  if (count == 0 || count > kMaxPlayersPerQuery) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]AsyncGetPlayersInfo velk_ids size is %u",
                    count);
    return reject();
  }
  if (game_id == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]AsyncGetPlayersInfo game_id = 0");
    return reject();
  }
  // One own id is enough; the query is refused only when both are 0.
  if (velk_id == 0 && xkq_id == 0) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]AsyncGetPlayersInfo my_velk_id = 0 and my_xkq_id "
        "= 0");
    return reject();
  }
  GetBatchUserProfileRequest request;
  // A temporary call lends its session to the stamp. The request keeps the stamp after that object
  // is gone, and the task sends it through a call of its own.
  StartRequest("AsyncGetPlayersInfo", game_id, friends_only,
               service::ServiceCall(), &request);
  // An own id of 0 is left unset rather than sent as 0. The event will carry `velk_id` as given,
  // so it holds 0 for a caller known only by `xkq_id`.
  if (velk_id != 0) request.set_self_velkid(velk_id);
  if (xkq_id != 0) request.set_self_xkqid(xkq_id);
  if (!AddPlayers("AsyncGetPlayersInfo", velk_ids, &request)) return reject();
  // The task can run after this function has returned, so it captures values, not references to
  // the caller's arguments. The request is moved in and must not be used below this point.
  AsyncPostTask(
      [count, game_id, velk_id, friends_only, user_data,
       request = std::move(request)] {
        DoGetUserInfo(count, game_id, velk_id, friends_only, user_data,
                      request);
      },
      nullptr);
  return kSuccess;
}

VelkResult SyncGetPlayersInfo(const VelkArray<VelkID>& velk_ids,
                              VelkArray<PlayerPersonalInfo>* infos,
                              bool friends_only) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncGetPlayersInfo, is_friend_only = [%u]",
                  friends_only ? 1u : 0u);
  if (infos == nullptr) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]SyncGetPlayersInfo, user_info_list is NULL");
    return kErrorInvalidParam;
  }
  // The same limits as the asynchronous form, but a refusal here is only logged, without a QoS
  // record.
  const uint32_t count = velk_ids.size();
  if (count == 0 || count > kMaxPlayersPerQuery) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]SyncGetPlayersInfo, velk_ids size is %u",
                    count);
    return kErrorInvalidParam;
  }
  CommonInfo& common = CommonInfo::Instance();
  // The game and own ids are read anew at each call, so they must be in the common information
  // before the first one; a missing game id is refused like a bad argument.
  const uint64_t game_id = common.GetLongValue(common_info_key::kGameId);
  if (game_id == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]SyncGetPlayersInfo, game_id = 0");
    return kErrorInvalidParam;
  }
  const uint64_t velk_id = common.GetLongValue(common_info_key::kVelkId);
  const uint64_t xkq_id =
      common.GetLongValue(common_info_key::kPlatformAccountId);
  if (velk_id == 0 && xkq_id == 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncGetPlayersInfo my_velk_id = [%" PRIu64
        "], my_xkq_id = [%" PRIu64 "]",
        velk_id, xkq_id);
    return kErrorInvalidParam;
  }
  GetBatchUserProfileRequest request;
  // Made before the request is stamped because the same object must both stamp and send it; the
  // session in the stamp is then the one that carries the call.
  service::ServiceCall call;
  StartRequest("SyncGetPlayersInfo", game_id, friends_only, call, &request);
  request.set_self_velkid(velk_id);
  request.set_self_xkqid(xkq_id);
  // Display ids go back to velk ids as in the asynchronous form: the
  // backend knows players by velk id only.
  if (!AddPlayers("SyncGetPlayersInfo", velk_ids, &request)) {
    return kErrorInvalidParam;
  }
  // Logs the ids after translation, which can differ from those in `velk_ids`.
  for (const UserProfile& asked : request.user_profile_list()) {
    VELK_LOGF_TRACE("[QueryProtocolMgr]SyncGetPlayersInfo, set_velkid [%" PRIu64
                    "]",
                    asked.velkid());
  }
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncGetPlayersInfo, request = [%s]",
                  MessageLogText(request).c_str());
  GetBatchUserProfileResponse reply;
  if (!call.Call("UserProfileServer.GetBatchUserProfile", request, &reply)) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncGetPlayersInfo, invoke failed, "
        "result = [%d]",
        call.http_status());
    return kFailure;
  }
  if (reply.result() != 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncGetPlayersInfo, invoke failed, "
        "rsp.result = [%u]",
        reply.result());
    return kFailure;
  }
  // Reached only after both failure checks, so `infos` is not resized for a reply that will not be
  // used.
  FillInfos("SyncGetPlayersInfo", game_id, reply, infos);
  return kSuccess;
}

VelkResult SyncQueryPlayerBannedStatus(uint64_t game_id, uint64_t velk_id,
                                       PlayerBannedStatusInfo* status) {
  if (game_id == 0 || velk_id == 0 || status == nullptr) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  VELK_LOGF_TRACE(
      "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, game_id = "
      "[%" PRIu64 "], velk_id = [%" PRIu64 "]",
      game_id, velk_id);
  // Carries just the two ids: unlike the profile queries it is not stamped, and `velk_id` is sent
  // without a display id translation, so the caller must pass a velk id.
  QueryPlayerIsBannedRequest request;
  request.set_gameid(game_id);
  request.set_velkid(velk_id);
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncQueryPlayerBannedStatus, req = [%s]",
                  MessageLogText(request).c_str());
  QueryPlayerIsBannedResponse reply;
  service::ServiceCall call;
  if (!call.Call("AntiCheatServer.QueryPlayerIsBanned", request, &reply)) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, invoke failed[%d]",
        call.failure_code());
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, result is invalid");
    return kErrorNetworkError;
  }
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncQueryPlayerBannedStatus, rsp = [%s]",
                  MessageLogText(reply).c_str());
  if (reply.result() != 0) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]SyncQueryPlayerBannedStatus, ret = [%u]",
                    reply.result());
    // The backend's code is passed on unchanged, so the result can be a number outside the codes
    // named in this function.
    return static_cast<VelkResult>(reply.result());
  }
  // An answer about someone else says nothing of this player: a failure,
  // so a caller cannot take its untouched record for an answer.
  if (reply.velkid() != velk_id) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, velk_id[%" PRIu64
        "] = rsp.velkid[%" PRIu64 "]",
        velk_id, reply.velkid());
    return kFailure;
  }
  // Both echoed ids must match. For game 7, an answer about the right player in game 8 is refused
  // just as one about another player is.
  if (reply.gameid() != game_id) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, game_id[%" PRIu64
        "] = rsp.gameid[%" PRIu64 "]",
        game_id, reply.gameid());
    return kFailure;
  }
  VELK_LOGF_TRACE(
      "[QueryProtocolMgr]SyncQueryPlayerBannedStatus, status = [%u]",
      static_cast<uint32_t>(reply.player_banned_status()));
  // Only an explicit yes gives 2; any other value of the enum gives 1. The three fields are
  // written together, after the last check that can fail.
  status->status =
      reply.player_banned_status() == kEnumPlayerBannedStatusYes ? 2 : 1;
  status->ban_end_time = reply.ban_end_time();
  status->server_time = reply.server_time();
  return kSuccess;
}

void UsePlayersQosForTesting(const VelkSDKQOSFriends* reporter) {
  // Takes effect from the next report; one that has already loaded the old pointer still uses it,
  // so the old reporter must outlive running queries too.
  g_qos.store(reporter);
}

}  // namespace velk::query_protocol
