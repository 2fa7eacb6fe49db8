// The player: see velk_player_pimpl.h.
#include "sdk/modules/velk_sdk_game/player/velk_player_pimpl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_friends_types.h"
#include "sdk/public/velk_player_events.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkPlayer::Pimpl;

// Answers the game's questions about its player and runs the backend work on session tickets, ban
// status and authenticated URLs. Simple getters read CommonInfo or values pushed in by the
// setters. The Async methods check their input and post a Do method through outside_; that task
// makes the service call and hands the outcome to the game as an event, while ending a session or
// abandoning a ticket reports nothing back. Accepted players are kept in tracked_players_, which
// decides whether a later platform notice becomes an event. Init must run first, as the ticket
// work relies on game_id_ and notices arrive only once the listener is added.
constexpr const char* kTag = "VelkPlayer";
// Acquiring a ticket and starting a session report under this one id; the operation number, 1 or
// 2, tells them apart.
constexpr int32_t kTicketQosId = 7691;
constexpr int32_t kQosAcquire = 1;
constexpr int32_t kQosStartSession = 2;
// The one backend result that DoGetAuthenticateURL singles out: it becomes 9007, and other
// non-zero results become 9006.
constexpr uint32_t kAuthUrlNotFound = 2150034;
// The Async methods return this before posting anything, so no event follows it.
constexpr VelkResult kOfflineMode = static_cast<VelkResult>(8);
constexpr VelkResult kAuthUrlRefused = static_cast<VelkResult>(9006);
constexpr VelkResult kAuthUrlMissing = static_cast<VelkResult>(9007);

// Looked up at each use and not cached, so a task sees the id current when it runs unless its
// caller captured one. The ticket methods treat 0 as having no user.
uint64_t UserVelkId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}

int32_t SessionStartTime() {
  return CommonInfo::Instance().GetIntValue(common_info_key::kLaunchTime);
}

bool Offline() { return VelkSDKGlobal::Instance().IsOfflineMode(); }

// The sizes are compared first, so memcmp never reads past the shorter text, and bytes after an
// embedded NUL count too.
bool SameText(const VelkString& a, const VelkString& b) {
  return a.size() == b.size() &&
         std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Copies `text` with its NUL into `out`; 0, or 1 when it is empty.
VelkResult ReturnText(const std::string& text, VelkString* out) {
  // An empty text leaves `out` untouched, so the caller's string keeps its former content on
  // failure.
  if (text.empty()) return kFailure;
  out->assign(text.data(), static_cast<uint32_t>(text.size()));
  return kSuccess;
}

}  // namespace

Pimpl::Pimpl(SessionTicketOutside outside) : outside_(std::move(outside)) {}
Pimpl::~Pimpl() = default;

bool Pimpl::Init() {
  // A repeated call succeeds without doing anything, which keeps the listener from being added
  // twice and the tracked players from being dropped.
  if (initialized_) return true;
  game_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  tracked_players_.Clear();
  // Comes after game_id_ is set, because a notice may arrive once the listener is known and is
  // matched against that id. shared_from_this needs an owning shared_ptr, so this can't move into
  // the constructor.
  outside_.add_listener(shared_from_this());
  initialized_ = true;
  return true;
}

void Pimpl::UpdatePlatformState(uint32_t state) {
  VELK_LOGF_TRACE("[VelkPlayer]UpdatePlatformState, state = [%u]", state);
  // Only the online state counts as logged in; any other value, known or not, clears the flag.
  is_login_ = state == static_cast<uint32_t>(kPlatformStateOnline);
}

void Pimpl::SetRateOfGameRevenue(float rate) {
  VELK_LOGF_TRACE("[VelkPlayer]SetRateOfGameRevenue, revenue = [%f]",
                  static_cast<double>(rate));
  // The rate is written and read under the same lock, so a getter on another thread can't race
  // with this store.
  std::lock_guard<std::mutex> hold(lock_);
  game_revenue_ = rate;
}

// Merges the entries into metadata_ and keeps keys unique. With a=1 stored, handing in a=2 and b=3
// leaves a=2 and b=3. Keys absent from the new list stay, and nothing is ever removed here.
VelkResult Pimpl::SetPlayerMetadata(const VelkArray<VelkKeyValue>& key_values) {
  VELK_LOGF_TRACE("[VelkPlayer]SetPlayerMetadata, size = [%u]",
                  key_values.size());
  for (uint32_t i = 0; i < key_values.size(); ++i) {
    const VelkKeyValue& entry = key_values.buf()[i];
    // A key handed in again (a second initialize information) carries the
    // current value; keeping the first would answer a stale ticket forever.
    bool replaced = false;
    // The search includes entries appended earlier in this same call, so when a key occurs twice
    // in the input the later value wins.
    for (uint32_t j = 0; j < metadata_.size() && !replaced; ++j) {
      if (SameText(metadata_.buf()[j].key, entry.key)) {
        metadata_.buf()[j].value = entry.value;
        replaced = true;
      }
    }
    if (!replaced) metadata_.push_back(entry);
  }
  return kSuccess;
}

// Offline mode answers false whatever the platform last reported; is_login_ itself is left alone.
bool Pimpl::AlreadyLoggedIn() {
  if (Offline()) {
    VELK_LOG_TRACE("[VelkPlayer]AlreadyLoggedIn, offline mode");
    return false;
  }
  VELK_LOGF_TRACE("[VelkPlayer]AlreadyLoggedIn, is_login_ = [%u]",
                  is_login_ ? 1u : 0u);
  return is_login_;
}

// Returns the id as stored, with no check, so a caller can receive 0.
VelkID Pimpl::GetVelkID() {
  uint64_t velk_id = UserVelkId();
  VELK_LOGF_TRACE("[VelkPlayer]GetVelkID, velk_id = [%llu]",
                  static_cast<unsigned long long>(velk_id));
  return VelkID(velk_id);
}

VelkResult Pimpl::GetPlayerDataPath(VelkString* path) {
  if (path == nullptr) {
    VELK_LOG_ERROR("[VelkPlayer]GetPlayerDataPath, input param is invalid");
    return kErrorInvalidParam;
  }
  // The path is stored as wide text and the game receives it as UTF-8; an empty path is reported
  // as a failure, not as an empty string.
  std::string text = WideToUtf8(
      CommonInfo::Instance().GetWStringValue(common_info_key::kUserDataPath));
  if (ReturnText(text, path) != kSuccess) {
    VELK_LOG_ERROR("[VelkPlayer]GetPlayerDataPath, path is not exist");
    return kFailure;
  }
  VELK_LOGF_TRACE("[VelkPlayer]GetPlayerDataPath, user_data_path = [%s]",
                  text.c_str());
  return kSuccess;
}

VelkResult Pimpl::GetPlayerName(VelkString* name) {
  if (name == nullptr) {
    VELK_LOG_ERROR("[VelkPlayer]GetPlayerName, input param is invalid");
    return kErrorInvalidParam;
  }
  std::string text =
      CommonInfo::Instance().GetStringValue(common_info_key::kNickName);
  if (ReturnText(text, name) != kSuccess) {
    VELK_LOG_ERROR("[VelkPlayer]GetPlayerName, nick name is not exist");
    return kFailure;
  }
  VELK_LOGF_TRACE("[VelkPlayer]GetPlayerName, name = [%s]", text.c_str());
  return kSuccess;
}

float Pimpl::GetRateOfGameRevenue() {
  std::lock_guard<std::mutex> hold(lock_);
  VELK_LOGF_TRACE("[VelkPlayer]GetRateOfGameRevenue, game_revenue_ = [%f]",
                  static_cast<double>(game_revenue_));
  return game_revenue_;
}

// Succeeds only for a key whose stored value isn't empty. An unknown key leaves `value` as it was,
// whereas a key with an empty value overwrites it and still returns kFailure.
VelkResult Pimpl::GetPlayerMetadata(const VelkString& key, VelkString* value) {
  VELK_LOGF_TRACE("[VelkPlayer]GetPlayerMetadata, key = [%s]", key.c_str());
  if (value == nullptr) {
    VELK_LOG_ERROR("[VelkPlayer]GetPlayerMetadata, input param is invalid");
    return kErrorInvalidParam;
  }
  for (uint32_t i = 0; i < metadata_.size(); ++i) {
    if (!SameText(metadata_.buf()[i].key, key)) continue;
    *value = metadata_.buf()[i].value;
    if (value->size() != 0) return kSuccess;
    // Keys are unique in metadata_, so there is no later match to look for once an empty value is
    // found.
    break;
  }
  VELK_LOG_ERROR("[VelkPlayer]GetPlayerMetadata, metadata is not exist");
  return kFailure;
}

VelkResult Pimpl::AsyncAcquireSessionTicket(const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkPlayer]AsyncAcquireSessionTicket, user_data = [%s]",
                  user_data.c_str());
  if (Offline()) return kOfflineMode;
  uint64_t velk_id = UserVelkId();
  // Both ids are checked on the caller's thread, so this refusal is immediate: it is counted in
  // the QoS record and returned, and no event is fired.
  if (velk_id == 0 || game_id_ == 0) {
    VELK_LOG_ERROR(
        "[VelkPlayer]AsyncAcquireSessionTicket, velk_id = 0 || 0 == game_id_");
    outside_.report_qos(RefusedTicketQos(kTicketQosId, kQosAcquire));
    return kErrorInvalidParam;
  }
  // The task gets copies of the ids just checked, so it works with the same non-zero values even
  // if the stored ones change before it runs.
  uint64_t game_id = game_id_;
  outside_.post(
      [this, velk_id, game_id, user_data] {
        DoAcquireSessionTicket(velk_id, game_id, user_data);
      },
      nullptr);
  return kSuccess;
}

// Runs as the posted task. AcquireTicket writes the ticket straight into the event, and the event
// is fired on success and failure alike, so the game gets an answer to each posted request.
void Pimpl::DoAcquireSessionTicket(uint64_t velk_id, uint64_t game_id,
                                   const VelkString& user_data) {
  // Made first because FinishTicketTask measures the elapsed time from the creation of this call.
  service::ServiceCall call(outside_);
  VELK_LOGF_TRACE(
      "[VelkPlayer]DoAcquireSessionTicket, begin,velk_id[%llu],game_id[%llu]",
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(game_id));
  auto* event = new velk_event::AcquireSessionTicketResponse();
  // Failure is the starting value, and only a successful outcome replaces it.
  event->result = kErrorSessionTicketGetTicketFailed;
  // The game pairs the answer with its request by these, whatever the
  // outcome.
  event->velk_id = VelkID(velk_id);
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  TicketCallOutcome outcome =
      AcquireTicket(&call, kTag, velk_id, game_id, SessionStartTime(), nullptr,
                    &event->session_ticket);
  if (outcome.success) {
    event->result = kSuccess;
    VELK_LOGF_TRACE(
        "[VelkPlayer]DoAcquireSessionTicket, "
        "success,velk_id[%llu],game_id[%llu]",
        static_cast<unsigned long long>(velk_id),
        static_cast<unsigned long long>(game_id));
  }
  // Has to stay last, since it fires the event: all fields must be filled in by then. A ticket
  // request names no other player, hence nullopt.
  FinishTicketTask(call, event, kTicketQosId, kQosAcquire, outcome,
                   std::nullopt);
}

// Only the other player's id is checked here. A missing game id or own id is found in the task, so
// that failure reaches the game through the event while this call has returned kSuccess.
VelkResult Pimpl::AsyncStartSessionWithPlayer(const VelkSessionTicket& ticket,
                                              VelkID player,
                                              const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkPlayer]AsyncStartSessionWithPlayer, velk_id = %llu, user_data = %s",
      static_cast<unsigned long long>(player.id), user_data.c_str());
  if (Offline()) return kOfflineMode;
  if (player.id == 0) {
    VELK_LOG_ERROR("[VelkPlayer]AsyncStartSessionWithPlayer velk_id = 0");
    outside_.report_qos(RefusedTicketQos(kTicketQosId, kQosStartSession));
    return kErrorInvalidParam;
  }
  uint64_t id = player.id;
  outside_.post(
      [this, ticket, id, user_data] {
        DoStartAuthSessionTicket(ticket, id, user_data);
      },
      nullptr);
  return kSuccess;
}

// Runs as the posted task and asks the service to check the other player's ticket, with this user
// as the tracker. It ends in FinishTicketTask on every path, including the one where no request
// could be sent.
void Pimpl::DoStartAuthSessionTicket(const VelkSessionTicket& ticket,
                                     uint64_t player,
                                     const VelkString& user_data) {
  service::ServiceCall call(outside_);
  uint64_t velk_id = UserVelkId();
  VELK_LOGF_TRACE(
      "[VelkPlayer]DoStartAuthSessionTicket, begin, velkid[%llu], "
      "authed_velkid[%llu], gameid[%llu]",
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(game_id_));
  auto* event = new velk_event::StartSessionWithPlayerResponse();
  event->result = kErrorSessionTicketAuthFailed;
  event->user_data = user_data;
  // Stays at its defaults when an id is missing, so the QoS record then shows a failure with
  // server result 0 and call error 0.
  TicketCallOutcome outcome;
  if (game_id_ == 0 || velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkPlayer]DoStartAuthSessionTicket, game_id = 0 or 0 == velk_id_");
  } else {
    VelkResult result = kErrorSessionTicketAuthFailed;
    uint64_t tracker = 0;
    uint64_t remote = 0;
    outcome =
        BeginSession(&call, kTag, velk_id, game_id_, player,
                     TicketBytes(ticket), nullptr, &result, &tracker, &remote);
    event->result = result;
    // The ids come from the reply, so they are set only if one was parsed. A ticket the service
    // turned down can therefore still carry ids, along with a failing result.
    if (outcome.exchanged) {
      event->velk_id = VelkID(tracker);
      event->remote_velk_id = VelkID(remote);
      event->game_id = VelkGameID(game_id_);
    }
    if (outcome.success) {
      // Done before the event is fired, so that a platform notice about this player already passes
      // the tracking check when the game learns of the acceptance. Each acceptance adds one entry:
      // two successful starts need two successful terminations before the player is untracked.
      tracked_players_.Add(player);
      VELK_LOGF_TRACE(
          "[VelkPlayer]DoStartAuthSessionTicket, success, velkid[%llu],"
          "authed_velkid[%llu], gameid[%llu]",
          static_cast<unsigned long long>(tracker),
          static_cast<unsigned long long>(remote),
          static_cast<unsigned long long>(game_id_));
    }
  }
  FinishTicketTask(call, event, kTicketQosId, kQosStartSession, outcome,
                   player);
}

// Returns nothing, so a zero id or offline mode shows only in the log, as does the outcome of the
// posted task.
void Pimpl::TerminateSessionOfPlayer(VelkID player) {
  if (player.id == 0) {
    VELK_LOG_ERROR("[VelkPlayer]TerminateSessionOfPlayer, velk_id = 0");
    return;
  }
  VELK_LOGF_TRACE("[VelkPlayer]TerminateSessionOfPlayer, velk_id = %llu",
                  static_cast<unsigned long long>(player.id));
  if (Offline()) {
    VELK_LOG_ERROR("[VelkPlayer]TerminateSessionOfPlayer, offline mode");
    return;
  }
  uint64_t id = player.id;
  outside_.post([this, id] { DoTerminateAuthSessionTicket(id); }, nullptr);
}

void Pimpl::DoTerminateAuthSessionTicket(uint64_t player) {
  uint64_t velk_id = UserVelkId();
  VELK_LOGF_TRACE(
      "[VelkPlayer]DoTerminateAuthSessionTicket, begin, velk_id[%llu], "
      "authed_velk_id[%llu], gameid[%llu]",
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(game_id_));
  if (game_id_ == 0 || velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkPlayer]DoTerminateAuthSessionTicket, game_id_ = 0 or velk_id_ "
        "== 0");
    return;
  }
  // If the service didn't end the session, the player stays tracked and later notices about them
  // still reach the game.
  if (!EndSession(outside_, kTag, velk_id, game_id_, player, nullptr)) return;
  // Takes away one acceptance only; a player accepted twice is still tracked after this.
  tracked_players_.RemoveOne(player);
  VELK_LOGF_TRACE(
      "[VelkPlayer]DoTerminateAuthSessionTicket, success, velk_id[%llu], "
      "authed_velk_id[%llu], gameid[%llu]",
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(game_id_));
}

// Has no result and fires no event: missing ids and offline mode are only logged. The ids are
// captured here, so the task cancels for the user who was current at the time of the call.
void Pimpl::AbandonSessionTicket(const VelkSessionTicket& ticket) {
  uint64_t velk_id = UserVelkId();
  if (game_id_ == 0 || velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkPlayer]AbandonSessionTicket, game_id_ = 0 or velk_id_ == 0");
    return;
  }
  if (Offline()) {
    VELK_LOG_ERROR("[VelkPlayer]AbandonSessionTicket, offline mode");
    return;
  }
  uint64_t game_id = game_id_;
  outside_.post([this, ticket, velk_id,
                 game_id] { DoAbandonSessionTicket(ticket, velk_id, game_id); },
                nullptr);
}

void Pimpl::DoAbandonSessionTicket(const VelkSessionTicket& ticket,
                                   uint64_t velk_id, uint64_t game_id) {
  // The start time is read again here and not passed along, from the same launch-time entry that
  // acquiring a ticket uses. TicketBytes drops the trailing NUL before the ticket is sent.
  CancelTicket(outside_, kTag, velk_id, game_id, SessionStartTime(),
               TicketBytes(ticket), nullptr);
}

VelkResult Pimpl::AsyncQueryPlayerBannedStatus(const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkPlayer]AsyncQueryPlayerBannedStatus, user_data = [%s]",
                  user_data.c_str());
  if (Offline()) return kOfflineMode;
  outside_.post([this, user_data] { DoQueryPlayerBannedStatus(user_data); },
                nullptr);
  return kSuccess;
}

// Runs as the posted task. Both ids are read from CommonInfo at this point, not taken from
// game_id_, and the same values are sent, compared with the reply and put in the event.
void Pimpl::DoQueryPlayerBannedStatus(const VelkString& user_data) {
  uint64_t game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  uint64_t velk_id = UserVelkId();
  QueryPlayerIsBannedRequest request;
  QueryPlayerIsBannedResponse reply;
  request.set_gameid(game_id);
  request.set_velkid(velk_id);
  // The starting pair means "no error, but nothing known". The branches below change only what
  // they have learned, so a reply with foreign ids or without a status ends as kSuccess with an
  // unknown status, and the game has to read both fields.
  int32_t status = kPlayerBannedStatusUnknown;
  VelkResult result = kSuccess;
  VELK_LOGF_TRACE("[VelkPlayer]DoQueryPlayerBannedStatus, req = [%s]",
                  LoggableText(request).c_str());
  service::ServiceCall call(outside_);
  if (!call.Call("AntiCheatServer.QueryPlayerIsBanned", request, &reply)) {
    VELK_LOGF_ERROR("[VelkPlayer]DoQueryPlayerBannedStatus, invoke failed[%d]",
                    call.failure_code());
    // The detailed failure code goes only to the log; the game sees a general network error.
    result = kErrorNetworkError;
  } else {
    VELK_LOGF_TRACE("[VelkPlayer]DoQueryPlayerBannedStatus, rsp = [%s]",
                    LoggableText(reply).c_str());
    if (reply.result() != 0) {
      VELK_LOGF_ERROR("[VelkPlayer]DoQueryPlayerBannedStatus, ret = [%u]",
                      reply.result());
      // The service's own number is passed on unchanged, so a reply result of 5 reaches the game
      // as result 5.
      result = static_cast<VelkResult>(reply.result());
    } else if (reply.velkid() != velk_id) {
      VELK_LOGF_ERROR(
          "[VelkPlayer]DoQueryPlayerBannedStatus, velk_id[%llu] = "
          "rsp.velkid[%llu]",
          static_cast<unsigned long long>(velk_id),
          static_cast<unsigned long long>(reply.velkid()));
    } else if (reply.gameid() != game_id) {
      VELK_LOGF_ERROR(
          "[VelkPlayer]DoQueryPlayerBannedStatus, game_id[%llu] = "
          "rsp.gameid[%llu]",
          static_cast<unsigned long long>(game_id),
          static_cast<unsigned long long>(reply.gameid()));
    } else if (reply.has_player_banned_status()) {
      // Only an answer the service gave counts: an absent or unknown value
      // reads as "banned" by default, which would lock a player out on a
      // reply that said nothing.
      status = reply.player_banned_status() == kEnumPlayerBannedStatusYes
                   ? kPlayerBannedStatusBanned
                   : kPlayerBannedStatusNotBanned;
      VELK_LOGF_TRACE("[VelkPlayer]DoQueryPlayerBannedStatus, status = [%u]",
                      static_cast<uint32_t>(status));
    } else {
      VELK_LOG_ERROR(
          "[VelkPlayer]DoQueryPlayerBannedStatus, no player_banned_status");
    }
  }
  auto* event = new velk_event::QueryPlayerBannedStatus();
  event->velk_id = VelkID(velk_id);
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  event->result = result;
  event->status = status;
  // All branches above lead here, so a posted query is answered by exactly one event.
  outside_.fire_event(kVelkEventQueryPlayerBannedStatus, event);
}

VelkResult Pimpl::AsyncGetAuthenticateURL(const VelkString& url,
                                          const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkPlayer]AsyncGetAuthenticateURL, url = [%s], user_data = [%s]",
      url.c_str(), user_data.c_str());
  if (Offline()) return kOfflineMode;
  // An empty URL is refused at once with no event. The text is not examined further here.
  if (url.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkPlayer]AsyncGetAuthenticateURL, input param is invalid");
    return kErrorInvalidParam;
  }
  outside_.post(
      [this, url, user_data] { DoGetAuthenticateURL(url, user_data); },
      nullptr);
  return kSuccess;
}

// Runs as the posted task: it asks for a ticket bound to the URL, then appends that ticket and
// both ids to the URL. The event carries the original URL and user data on failure too, so the
// game can match the answer to its request.
void Pimpl::DoGetAuthenticateURL(const VelkString& url,
                                 const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkPlayer]DoGetAuthenticateURL, url = [%s], user_data = [%s]",
      url.c_str(), user_data.c_str());
  uint64_t game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  uint64_t velk_id = UserVelkId();
  auto* event = new velk_event::GetAuthenticateURLResult();
  event->velk_id = VelkID(velk_id);
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  event->source_url = url;

  GetAuthSessionTicketRequest request;
  GetAuthSessionTicketResponse reply;
  request.mutable_player()->set_velkid(velk_id);
  request.mutable_player()->set_gameid(game_id);
  request.set_start_time(SessionStartTime());
  // The same service method also issues session tickets; the scene and the URL set here are what
  // mark this request as one for a web address.
  request.set_scene(kEnumSessionTicketSceneAuthURL);
  // Built from pointer and size, so the whole text is sent even if it contains a NUL.
  request.set_url(std::string(url.c_str(), url.size()));
  VELK_LOGF_TRACE("[VelkPlayer]DoGetAuthenticateURL, req = [%s]",
                  LoggableText(request).c_str());
  service::ServiceCall call(outside_);
  if (!call.Call("SessionKeeperServer.GetAuthSessionTicket", request, &reply)) {
    VELK_LOGF_ERROR("[VelkPlayer]DoGetAuthenticateURL, invoke failed[%d]",
                    call.failure_code());
    event->result = kErrorNetworkError;
  } else {
    VELK_LOGF_TRACE("[VelkPlayer]DoGetAuthenticateURL, rsp = [%s]",
                    LoggableText(reply).c_str());
    if (reply.result() != 0) {
      VELK_LOGF_ERROR("[VelkPlayer]DoGetAuthenticateURL, result = [%u]",
                      reply.result());
      // A reply result of 2150034 gives 9007, while any other non-zero one, say 5, gives 9006; the
      // original number is only logged.
      event->result = reply.result() == kAuthUrlNotFound ? kAuthUrlMissing
                                                         : kAuthUrlRefused;
    } else {
      std::string built =
          AuthenticateUrl(request.url(), velk_id, game_id, reply.ticket());
      event->authenticate_url.assign(built.data(),
                                     static_cast<uint32_t>(built.size()));
      // The service sends a lifetime, and the game gets a point in time on the service's clock: a
      // server time of 1000 with an expiry of 300 gives 1300. The local clock plays no part.
      event->ticket_expire_time =
          reply.server_time() + static_cast<uint32_t>(reply.expire());
      event->result = kSuccess;
    }
  }
  outside_.fire_event(kVelkEventPlayerGetAuthenticateURL, event);
}

// Turns a platform notice about an accepted player into an event. SessionNotice first drops
// messages from other pipes, with other commands or for other games; the tracking check then drops
// players this user hasn't accepted.
void Pimpl::OnReceivePlatformPackage(
    uint32_t pipe_id, const velk_game_protocol::VelkGameMessage* message) {
  const auto* notice = SessionNotice(kTag, pipe_id, message, game_id_);
  if (notice == nullptr) return;
  uint64_t player = notice->velk_id();
  uint64_t velk_id = UserVelkId();
  if (!tracked_players_.Contains(player)) {
    VELK_LOGF_TRACE(
        "[VelkPlayer]OnReceivePlatformPackage, player[%llu] is nottracked by "
        "velk[%llu]",
        static_cast<unsigned long long>(player),
        static_cast<unsigned long long>(velk_id));
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkPlayer]OnReceivePlatformPackage, player[%llu] is tracked by "
      "velk[%llu] sucess",
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(velk_id));
  // The same event type that answers a session start, but here nobody asked: user_data is not set,
  // and one start can be followed by further events for as long as the player is tracked.
  auto* event = new velk_event::StartSessionWithPlayerResponse();
  event->result = NoticeResult(*message);
  event->velk_id = VelkID(velk_id);
  event->remote_velk_id = VelkID(player);
  event->game_id = VelkGameID(game_id_);
  outside_.fire_event(kVelkEventSessionTicketAuthSessionTicket, event);
}

// Appends the parameters with "?" or, if the URL already has a query, with "&". For velk_id 7 and
// game_id 9, "page" becomes "page?velk_id=7&velk_game_id=9&velk_web_auth_ticket=" and "page?x=1"
// becomes "page?x=1&velk_id=7&velk_game_id=9&velk_web_auth_ticket=", each followed by the encoded
// ticket. The URL itself is copied unencoded.
std::string AuthenticateUrl(const std::string& url, uint64_t velk_id,
                            uint64_t game_id, const std::string& ticket) {
  // Every byte of the ticket travels, encoded, so a NUL or a "&" inside it
  // neither cuts it short nor starts another parameter.
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "velk_id=" + std::to_string(velk_id) +
         "&velk_game_id=" + std::to_string(game_id) +
         "&velk_web_auth_ticket=" + UrlEncode(ticket);
}

}  // namespace velk
