// "AppStoreServer": the games a platform account owns, with the game
// credential the backend issues for one of them.
#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/appstore_message.pb.h"

namespace velk::sandbox {

std::string AppStoreQueryUserGame(SandboxBackend::State& state,
                                  const DecodedCall& call) {
  velk::QueryUserGameRequest in;
  velk::QueryUserGameResponse out;
  uint64_t velkid = 0;
  if (in.ParseFromString(call.body)) {
    std::lock_guard<std::mutex> hold(state.lock_);
    auto found = state.velkid_of_xkqid_.find(in.xkqid());
    if (found != state.velkid_of_xkqid_.end()) velkid = found->second;
  }
  if (velkid == 0) {
    out.set_result(2000001);
    return out.SerializeAsString();
  }
  IssuedGameCredential c = state.IssueGameCredential(velkid, in.game_id());
  out.set_result(0);
  velk::UserGameInfo* game = out.mutable_user_game();
  game->set_game_id(c.game_id);
  game->set_velkid(c.velkid);
  velk::GameCredential* gc = game->mutable_game_credential();
  gc->set_velkid(c.velkid);
  gc->set_game_id(c.game_id);
  gc->set_key_id(c.key_id);
  gc->set_session_key(c.session_key);
  gc->set_encrypted_game_ticket(c.encrypted_ticket);
  gc->set_ticket_expire_time(c.ticket_expire_time);
  gc->set_server_random(c.server_random);
  return out.SerializeAsString();
}

}  // namespace velk::sandbox
