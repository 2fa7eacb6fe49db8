// A game server's life: Initialize, the per-frame work, the renewal of its
// credential, team voice and the close. See velk_game_server_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"

#include <string>
#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_credential.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data_pimpl.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServer::Pimpl;

// ENUM_LOGON_STATE_BASE: the log-off of a close leaves the logged-on state.
constexpr uint64_t kLoggedOffState = 1;

}  // namespace

// The header declares outside_ before gameserver_data_, so outside_ is initialised first. The
// store is therefore built from the member and not from the parameter, which has been moved from
// by then.
Pimpl::Pimpl(GameServerOutside outside)
    : outside_(std::move(outside)),
      gameserver_data_(std::make_shared<VelkGameServerData::Pimpl>(outside_)) {}

// The session keeper leaves the pipe listeners with the object; the voice
// channel is the close's to end.
Pimpl::~Pimpl() {
  if (session_keeper_) session_keeper_->Uninit();
}

bool Pimpl::Initialize(const GameServerInfo& info,
                       const appstore::GameAuthorityInfo& credential,
                       uint32_t key_value_interval,
                       uint32_t heartbeat_interval) {
  // Held for the whole of Initialize. The calls below to GetVoiceChannelEnabled and StartVoiceChat
  // take it again, which works only because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  server_info_ = info;
  ticket_ = TicketFromCredentialRecord(credential);
  heartbeat_interval_ = heartbeat_interval;
  game_id_ = outside_.game_id();
  const uint64_t server_id = server_info_.game_server_velk_id.id;
  // A repeated Initialize must detach the old keeper before the assignment below destroys it.
  if (session_keeper_) session_keeper_->Uninit();
  session_keeper_ = outside_.make_session_keeper();
  // A failure here or at the Bind below returns with server_info_ and ticket_ already stored.
  // ServerId() then still answers the given id, so Release goes through CloseGameServer even
  // though Initialize returned false.
  if (!session_keeper_->SetSession(server_id, game_id_, 0)) {
    VELK_LOG_ERROR("[VelkGameServer]Initialize session_keeper init failed");
    return false;
  }
  session_keeper_->SetGameServerInfo(ticket_);
  if (!gameserver_data_.Bind(server_id, game_id_, key_value_interval)) {
    VELK_LOG_ERROR("[VelkGameServer]gameserver_data_ Init failed");
    return false;
  }
  gameserver_data_.SetGameServerInfo(ticket_);
  // Reached only when both the keeper and the store have taken the server. CloseGameServer undoes
  // the activation with inactivate_id.
  outside_.set_master_id(server_id);
  outside_.activate_id(server_id);
  const bool need_voice = GetVoiceChannelEnabled();
  VELK_LOGF_TRACE("[VelkGameServer]Initialize need_voice_channel = %u",
                  need_voice ? 1u : 0u);
  // A voice channel that does not open does not fail Initialize; StartVoiceChat leaves a retry for
  // the next Update instead.
  if (need_voice) StartVoiceChat();
  return true;
}

void Pimpl::Update(uint64_t now_ms) {
  // The first Update only starts the clocks, so the renewal period counts from the first frame and
  // not from Initialize.
  if (!clock_started_) {
    clock_started_ = true;
    last_renew_ms_ = now_ms;
    last_player_list_ms_ = now_ms;
  }
  // The comparison is strict: with a clock started at 1000, a tick at 2401000 renews nothing and
  // one at 2401001 does.
  if (now_ms > last_renew_ms_ + kRenewIntervalMs) {
    auto self = shared_from_this();
    outside_.post([self] { self->DoRenewAnonymousTickect(); }, self);
    // Moved on when the task is posted, whatever its outcome, so a failed renewal waits a full
    // period before the next try.
    last_renew_ms_ = now_ms;
  }
  MaybePostPlayerListUpload(now_ms);
  gameserver_data_.Update(now_ms);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (voice_retry_pending_) {
    const bool need_voice = GetVoiceChannelEnabled();
    VELK_LOGF_TRACE("[VelkGameServer] Update - need_voice_channel:%d.",
                    need_voice ? 1 : 0);
    // On failure StartVoiceChat raises voice_retry_pending_ again, so the flag has to be cleared
    // after this call and not before it.
    if (need_voice) StartVoiceChat();
    // Once: a start that fails again here is not retried.
    voice_retry_pending_ = false;
  }
}

bool Pimpl::IsReleased() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return released_;
}

void Pimpl::Release() {
  // Left logged on, the server would stay in the heartbeat's list and on the
  // backend with nobody to close it.
  if (ServerId() != 0) CloseGameServer();
  // Taken only after the close, so IsReleased turns true once CloseGameServer has returned.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  released_ = true;
}

uint64_t Pimpl::ServerId() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return server_info_.game_server_velk_id.id;
}

// Copies id, game and ticket under one lock, so that the three belong together. Callers then work
// on the copy without holding lock_ during a backend call.
Pimpl::HeartbeatTarget Pimpl::CurrentTarget() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return HeartbeatTarget{server_info_.game_server_velk_id.id, game_id_,
                         ticket_};
}

void Pimpl::DoRenewAnonymousTickect() {
  HeartbeatTarget target = CurrentTarget();
  VELK_LOGF_TRACE(
      "[VelkGameServer]DoRenewAnonymousTickect begin, gameid[%llu] "
      "gamesvr_velk_id[%llu]",
      static_cast<unsigned long long>(target.game_id),
      static_cast<unsigned long long>(target.server_id));
  RenewAnonymousCredentialRequest request;
  request.mutable_gameserver()->set_velkid(target.server_id);
  request.mutable_gameserver()->set_gameid(target.game_id);
  RenewAnonymousCredentialResponse response;
  service::ServiceCall call(outside_);
  bool called = call.Call("GameServerServer.RenewAnonymousCredential", request,
                          &response, &target.ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoRenewAnonymousTickect resp=%s",
                  MessageLogText(response).c_str());
  // Each early return below leaves ticket_ as it was, so the server goes on under the old
  // credential.
  if (!called) {
    VELK_LOGF_ERROR("[[VelkGameServer]DoRenewAnonymousTickect invoke failed:%d",
                    call.failure_code());
    return;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServer]DoRenewAnonymousTickect result = %d",
                    static_cast<int>(response.result()));
    return;
  }
  // Filled as a local first: a refused credential never touches ticket_.
  share::GameTicketSlotRecord renewed;
  std::string error;
  if (!TicketFromRenewal(response, &renewed, &error)) {
    VELK_LOGF_ERROR(
        "[VelkGameServer]DoRenewAnonymousTickect credential refused: %s",
        error.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A close or a new Initialize while the call was out owns the record now.
  if (server_info_.game_server_velk_id.id != target.server_id ||
      target.server_id == 0) {
    // The test for 0 covers a task that ran after a close: its target and the reset record both
    // hold id 0 and would otherwise count as the same server.
    return;
  }
  ticket_ = renewed;
  // Keeper, store and heartbeat are each handed the new ticket, because each sends calls of its
  // own under it.
  if (session_keeper_) session_keeper_->SetGameServerInfo(ticket_);
  gameserver_data_.SetGameServerInfo(ticket_);
  outside_.heartbeat_set_ticket(target.server_id, ticket_);
}

void Pimpl::StartVoiceChat() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::optional<GameServerVoiceChannel> channel =
      outside_.open_voice_channel(server_info_.game_server_name);
  const bool started = channel.has_value();
  if (started) voice_channel_ = std::move(channel);
  // The traced value is a result code: 0 for an opened channel, 1 for a failed one.
  VELK_LOGF_TRACE("[VelkGameServer]StartVoiceChat result = %u",
                  started ? 0u : 1u);
  if (!started) voice_retry_pending_ = true;
}

bool Pimpl::SetVoiceChannelEnabled(bool enabled) {
  VELK_LOGF_TRACE("[VelkGameServer]SetVoiceChannelEnabled: %u;",
                  enabled ? 1u : 0u);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Only stores the wish. Initialize reads it once and Update only while a retry is pending, so a
  // change made later neither opens nor closes a channel here.
  need_voice_channel_ = enabled;
  return true;
}

bool Pimpl::GetVoiceChannelEnabled() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  VELK_LOGF_TRACE("[VelkGameServer]GetVoiceChannelEnabled: %u;",
                  need_voice_channel_ ? 1u : 0u);
  return need_voice_channel_;
}

VelkResult Pimpl::EnableTeamVoice(bool enable) {
  VELK_LOGF_TRACE("[VelkGameServer]EnableTeamVoice enable = [%u]",
                  enable ? 1u : 0u);
  return kFailure;
}

bool Pimpl::ClearAllMetadata() {
  VELK_LOG_TRACE("[VelkGameServer]ClearAllMetadata");
  // The argument 1 restricts the clear to the custom entries; the close passes 0 to clear the rest
  // as well.
  return gameserver_data_.ClearAllkvs(1);
}

VelkResult Pimpl::CloseGameServer() {
  VELK_LOG_TRACE("[VelkGameServer]CloseGameServer;");
  HeartbeatTarget target = CurrentTarget();
  // Without a server the steps below would name server 0 to the backend.
  if (target.server_id == 0) {
    VELK_LOG_ERROR("[VelkGameServer]CloseGameServer, no game server to close");
    return kFailure;
  }
  // The log-off gets the target copied above, because the record is reset at the end of this
  // method and a task that read it later would find server 0.
  PostHeartbeatTask(kLoggedOffState, true, false, target);
  outside_.heartbeat_remove(target.server_id);
  // Must come before the unbinding below, while the store still belongs to this server.
  gameserver_data_.ClearAllkvs(0);
  // Unbound, the store flushes nothing more for a server that is gone.
  gameserver_data_.Bind(0, 0, 0);
  outside_.inactivate_id(target.server_id);
  std::optional<GameServerVoiceChannel> voice;
  {
    // The channel is moved out under the lock and closed after it is let go, so the close callback
    // does not run with lock_ held.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    voice.swap(voice_channel_);
    if (voice) need_voice_channel_ = false;
    voice_retry_pending_ = false;
  }
  if (voice) {
    VELK_LOG_TRACE("[VelkGameServer]CloseGameServer, LeaveVoiceChannel.");
    if (voice->close) voice->close();
  } else {
    // A server that never had a voice channel also gets here; the close carries on and still
    // succeeds.
    VELK_LOG_ERROR("[VelkGameServer]CloseGameServer, voice_channel_ is NULL.");
  }
  outside_.set_server_in_metadata(target.server_id, false);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (session_keeper_) {
    session_keeper_->Uninit();
    session_keeper_.reset();
  }
  game_id_ = 0;
  heartbeat_interval_ = 0;
  ticket_ = share::GameTicketSlotRecord{};
  player_infos_.clear();
  player_interval_ = 0;
  // With the id back at 0, a second CloseGameServer answers kFailure, Release skips the close and
  // a renewal still under way drops its result.
  server_info_.Reset();
  return kSuccess;
}

}  // namespace velk
