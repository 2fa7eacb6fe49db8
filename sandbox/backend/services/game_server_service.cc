// "GameServerServer": anonymous logons of dedicated game servers, the
// renewal of their credentials and the heartbeats that keep them listed.
// A server's credential is one the backend issued under the server's id, so
// a later call under it names the server as its caller.
#include <ctime>

#include "gameserver_message.pb.h"
#include "sandbox/backend/services/rpc_services.h"
#include "velk_server_error_code.pb.h"

namespace velk::sandbox {
namespace {

using State = SandboxBackend::State;

void FillCredential(const IssuedGameCredential& issued,
                    velk::AnonymousServerCredential* credential) {
  credential->set_velkid(issued.velkid);
  credential->set_game_id(issued.game_id);
  credential->set_keyid(issued.key_id);
  credential->set_session_key(issued.session_key);
  credential->set_create_time(static_cast<uint32_t>(time(nullptr)));
  credential->set_encrypted_ticket(issued.encrypted_ticket);
}

// The oversized one-shots of a credential reply, which then clear.
void BendCredential(State& state, velk::AnonymousServerCredential* credential) {
  std::lock_guard<std::mutex> hold(state.lock_);
  GameServerSwitches& s = state.game_server_switches_;
  if (s.oversized_session_key_next) {
    s.oversized_session_key_next = false;
    credential->set_session_key(std::string(17, 'k'));
  }
  if (s.oversized_ticket_next) {
    s.oversized_ticket_next = false;
    credential->set_encrypted_ticket(std::string(1025, 't'));
  }
}

}  // namespace

GameServerOneShot TakeGameServerOneShot(State& state) {
  std::lock_guard<std::mutex> hold(state.lock_);
  GameServerSwitches& s = state.game_server_switches_;
  if (s.fail_next) {
    s.fail_next = false;
    return GameServerOneShot::kFail;
  }
  if (s.omit_result_next) {
    s.omit_result_next = false;
    return GameServerOneShot::kOmitResult;
  }
  if (s.other_server_next) {
    s.other_server_next = false;
    return GameServerOneShot::kOtherServer;
  }
  return GameServerOneShot::kNone;
}

std::string GameServerLogOnAnonymous(State& state, const DecodedCall& call) {
  velk::LogOnAnonymousRequest in;
  velk::LogOnAnonymousResponse out;
  GameServerOneShot shot;
  std::string reply;
  if (GameServerCallEnds(
          state, call, velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_DATA,
          &in, &out, &shot, &reply)) {
    return reply;
  }
  if (in.gameid() == 0) {
    out.set_result(velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_DATA);
    return out.SerializeAsString();
  }
  uint64_t server_id = 0;
  GameServerSwitches switches;
  {
    std::lock_guard<std::mutex> hold(state.lock_);
    server_id = state.next_game_server_id_++;
    state.game_servers_[server_id] =
        State::GameServer{in.gameid(), call.userid};
    switches = state.game_server_switches_;
  }
  IssuedGameCredential issued =
      state.IssueGameCredential(server_id, in.gameid());
  out.set_result(0);
  out.set_gameid(in.gameid());
  out.set_dedicated_server_flag(in.dedicated_server_flag());
  out.set_anon_gameserver_id(server_id);
  FillCredential(issued, out.mutable_credential());
  BendCredential(state, out.mutable_credential());
  out.set_heartbeat_interval(switches.heartbeat_interval);
  out.set_key_value_interval(switches.key_value_interval);
  return out.SerializeAsString();
}

std::string GameServerRenewAnonymousCredential(State& state,
                                               const DecodedCall& call) {
  velk::RenewAnonymousCredentialRequest in;
  velk::RenewAnonymousCredentialResponse out;
  GameServerOneShot shot;
  std::string reply;
  if (GameServerCallEnds(
          state, call, velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_DATA,
          &in, &out, &shot, &reply)) {
    return reply;
  }
  const uint64_t server_id = in.gameserver().velkid();
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(state.lock_);
    auto found = state.game_servers_.find(server_id);
    known = found != state.game_servers_.end() &&
            found->second.game_id == in.gameserver().gameid();
  }
  // Only the server renews its own credential.
  if (!known || call.userid != server_id) {
    out.set_result(velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_ID);
    return out.SerializeAsString();
  }
  IssuedGameCredential issued =
      state.IssueGameCredential(server_id, in.gameserver().gameid());
  out.set_result(0);
  *out.mutable_gameserver() = in.gameserver();
  FillCredential(issued, out.mutable_credential());
  BendCredential(state, out.mutable_credential());
  return out.SerializeAsString();
}

std::string GameServerLogOnHeartbeat(State& state, const DecodedCall& call) {
  velk::LogOnHeartbeatRequest in;
  velk::LogOnHeartbeatResponse out;
  GameServerOneShot shot;
  std::string reply;
  if (GameServerCallEnds(
          state, call,
          velk::VELK_ERROR_SERVER_GAMESERVER_HEARTBEAT_LIST_RSP_FAIL, &in, &out,
          &shot, &reply)) {
    return reply;
  }
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  bool all_allowed = in.heartbeat_gameserver_list_size() > 0;
  std::lock_guard<std::mutex> hold(state.lock_);
  for (const velk::GameServerHeartbeat& entry :
       in.heartbeat_gameserver_list()) {
    ReceivedServerHeartbeat seen;
    seen.server_id = entry.gameserver().velkid();
    seen.game_id = entry.gameserver().gameid();
    seen.state = entry.state();
    seen.has_end_flag = entry.has_end_flag();
    seen.end_flag = entry.end_flag();
    seen.time = now;
    seen.caller = call.userid;
    state.server_heartbeats_.push_back(seen);
    auto found = state.game_servers_.find(seen.server_id);
    bool allowed =
        found != state.game_servers_.end() &&
        found->second.game_id == seen.game_id &&
        (call.userid == seen.server_id || call.userid == found->second.owner);
    all_allowed = all_allowed && allowed;
  }
  out.set_result(
      all_allowed ? 0 : velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_ID);
  *out.mutable_heartbeat_gameserver_list() = in.heartbeat_gameserver_list();
  return out.SerializeAsString();
}

void SandboxBackend::SetGameServerSwitches(const GameServerSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->game_server_switches_ = switches;
}

std::vector<ReceivedServerHeartbeat> SandboxBackend::ServerHeartbeats() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->server_heartbeats_;
}

}  // namespace velk::sandbox
