// Game-server creation and the servers' per-frame work: see
// velk_game_server_helper_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

#include <string>
#include <utility>

#include "sdk/common/common_info.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_credential.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServerHelper::Pimpl;

// Creates game servers by an anonymous logon and runs the per-frame work of those that succeeded.
// AsyncCreateGameServer hands the game an object at once and posts DoCreateGameServer, which logs
// on, initializes the server, waits for its id to become active and only then adds it to
// `servers_`. The outcome goes out as an event and then as a QoS record. Update walks the same
// list under `lock_` and drops released servers.
constexpr int32_t kQosCreation = 2;
constexpr uint32_t kDedicatedAppType = 2;

}  // namespace

Pimpl::Pimpl(GameServerOutside outside) : outside_(std::move(outside)) {}

// Later calls change nothing, even when the first one read a game id of 0; GameId() covers that
// case.
void Pimpl::Init() {
  std::lock_guard<std::mutex> hold(game_id_lock_);
  if (initialized_) return;
  game_id_ = outside_.game_id();
  initialized_ = true;
}

uint64_t Pimpl::GameId() {
  std::lock_guard<std::mutex> hold(game_id_lock_);
  // A helper first reached before the start-up information arrived would
  // otherwise keep game 0 for good.
  if (game_id_ == 0) game_id_ = outside_.game_id();
  return game_id_;
}

// Returns before the logon has run, so the server has no id yet and success or failure comes with
// the creation event. Offline it returns null, posts nothing and fires no event.
IVelkGameServer* Pimpl::AsyncCreateGameServer(
    const CreateGameServerOptions& options, const VelkString& name,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncCreateGameServer has_password:%d,"
      "enable_team_voice:%u",
      options.has_password ? 1 : 0, options.enable_team_voice ? 1u : 0u);
  if (outside_.offline()) {
    VELK_LOG_TRACE("[VelkGameServerHelper]AsyncCreateGameServer, offline mode");
    return nullptr;
  }
  auto* server = new VelkGameServer(outside_);
  // Both settings are in place before the task is posted, which may run at once.
  server->SetPasswordProtect(options.has_password);
  server->SetVoiceChannelEnabled(options.enable_team_voice);
  // The task shares ownership of the implementation, so the game may release the server before the
  // logon has run.
  std::shared_ptr<VelkGameServerImpl> impl = server->GetPimpl();
  const bool has_password = options.has_password;
  // Keeps this object alive until the task ends. It throws std::bad_weak_ptr if the object is not
  // owned by a shared_ptr.
  auto self = shared_from_this();
  outside_.post(
      [self, impl, name, user_data, has_password] {
        self->DoCreateGameServer(impl, name, user_data, has_password);
      },
      nullptr);
  return server;
}

void Pimpl::DoCreateGameServer(std::shared_ptr<VelkGameServerImpl> server,
                               VelkString name, VelkString user_data,
                               bool has_password) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]DoCreateGameServer game_server_name:%s",
      name.c_str());
  // The unsigned difference taken at the end survives one wrap: from 0xFFFFFF00 to 0x100 is 512
  // ms.
  const uint32_t start_tick = outside_.tick_ms();
  int32_t status = kGameServerQosFailure;
  int32_t server_result = 0;
  int32_t error = 0;
  const uint64_t game_id = GameId();
  const bool dedicated = outside_.launch_app_type() == kDedicatedAppType;
  const uint64_t player = outside_.long_value(common_info_key::kVelkId);

  LogOnAnonymousRequest request;
  request.set_gameid(game_id);
  request.set_dedicated_server_flag(dedicated ? 1 : 0);
  // All four go out even when 0: the backend tells a player's server from
  // one of a platform account by which id is set.
  request.set_velkid(player);
  // Player 4100 sends 4100 and 0 here; with player 0 and account 5001 the request carries 0 and
  // 5001.
  request.set_xkqid(
      player == 0 ? outside_.long_value(common_info_key::kPlatformAccountId)
                  : 0);
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoCreateGameServer begin,gameid[%llu]",
                  static_cast<unsigned long long>(game_id));
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoCreateGameServer stamp=%s, req=%s",
                  guid.c_str(), MessageLogText(request).c_str());

  LogOnAnonymousResponse response;
  service::ServiceCall call(outside_);
  const bool called =
      call.Call("GameServerServer.LogOnAnonymous", request, &response);
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoCreateGameServer resp=%s",
                  MessageLogText(response).c_str());
  bool success = false;
  uint64_t server_id = 0;
  appstore::GameAuthorityInfo credential;
  std::string refused;
  // Each way to fail leaves its own trace in the QoS record: a failed call sets `error`, a refusal
  // by the backend sets `server_result`, and a credential that does not fit leaves both 0.
  if (!called) {
    error = call.failure_code();
    VELK_LOGF_ERROR(
        "[[VelkGameServerHelper]DoCreateGameServer invoke failed:%d", error);
  } else if (response.result() != 0) {
    server_result = static_cast<int32_t>(response.result());
    VELK_LOGF_ERROR("[VelkGameServerHelper]DoCreateGameServer result = %d",
                    server_result);
  } else if (!CredentialRecordFromLogOn(response, &credential, &refused)) {
    VELK_LOGF_ERROR(
        "[VelkGameServerHelper]DoCreateGameServer credential refused: %s",
        refused.c_str());
  } else {
    server_id = response.anon_gameserver_id();
    GameServerInfo info;
    info.game_server_velk_id = VelkID(server_id);
    // A dedicated server belongs to the player only when its ticket setting is not 0; otherwise
    // its owner is 0 even with a player signed in.
    const bool owned =
        !dedicated ||
        outside_.int_value(common_info_key::kGameServerTicketAuth) != 0;
    info.owner_velk_id = VelkID(owned ? player : 0);
    info.is_dedicated = dedicated;
    info.game_server_name = name;
    info.has_password = has_password;
    success =
        server->Initialize(info, credential, response.key_value_interval(),
                           response.heartbeat_interval());
    if (success) {
      outside_.set_server_in_metadata(server_id, true);
      // At most 300 polls 10 ms apart, about 3 seconds. Running out is no failure: `success` is
      // already set and stays so.
      for (int i = 0; i < kActivationPolls; ++i) {
        if (outside_.is_id_active(server_id)) {
          VELK_LOG_TRACE(
              "[VelkGameServerHelper]DoCreateGameServer activate velk_id "
              "success");
          break;
        }
        // No activation comes once the pool stops, and a worker still
        // polling would outlive VelkFinalize into the exit, which destroys
        // the network module under it.
        if (outside_.pool_stopping && outside_.pool_stopping()) break;
        outside_.sleep_ms(kActivationPollMs);
      }
    }
    VELK_LOGF_TRACE(
        "[VelkGameServerHelper]DoCreateGameServer gameserver_velkid = %llu;",
        static_cast<unsigned long long>(server_id));
  }
  if (success) {
    status = kGameServerQosSuccess;
    // Taken only now, so frames went on during the logon and the poll. A server released in the
    // meantime is still added, and the next Update drops it.
    std::lock_guard<std::mutex> hold(lock_);
    last_server_id_ = server_id;
    servers_.push_back(server);
    frame_work::Mark(frame_work::kGameServers);
  }
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoCreateGameServer result:%d",
                  success ? 1 : 0);
  // The id is passed only on success: when Initialize fails, the logon has already given one.
  OnCreateGameServer(success, success ? server_id : 0, user_data);
  qos::QosRecord record;
  record.qos_id = kGameServerQosId;
  // Consumers read these by position: kind, status, backend result, elapsed milliseconds, call
  // failure code, and 1 for dedicated or 2 for not.
  record.int_values = {
      kQosCreation,  status,
      server_result, static_cast<int32_t>(outside_.tick_ms() - start_tick),
      error,         dedicated ? 1 : 2};
  outside_.report_qos(record);
}

void Pimpl::OnCreateGameServer(bool success, uint64_t server_id,
                               const VelkString& user_data) {
  auto* event = new velk_event::CreateGameServerResult();
  event->game_id = VelkGameID(GameId());
  event->game_server_id = VelkID(server_id);
  event->user_data = user_data;
  event->result = success ? kSuccess : kErrorGameServerCreateFailed;
  VELK_LOG_TRACE(
      "[VelkGameServerHelper] OnCreateGameServer, create_gameserver");
  outside_.fire_event(kVelkEventGameServerCreated, event);
}

// `lock_` is held through each server's Update, so that work must not call anything that takes it
// again: std::mutex is not recursive.
void Pimpl::Update(uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = servers_.begin(); it != servers_.end();) {
    if ((*it)->IsReleased()) {
      // Gives up the helper's share of the server; erase returns the next element, so the loop
      // does not advance here.
      it = servers_.erase(it);
    } else {
      (*it)->Update(now_ms);
      ++it;
    }
  }
}

}  // namespace velk
