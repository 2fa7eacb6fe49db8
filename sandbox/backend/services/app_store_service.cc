// "AppStoreServer": the games a platform account owns, with the game
// credential the backend issues for one of them.
#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/appstore_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr uint32_t kUnknownAccount = 2000001;

}  // namespace

std::string AppStoreQueryUserGame(SandboxBackend::State& state,
                                  const DecodedCall& call) {
  using Reply = velk::QueryUserGameResponse;
  // A request that does not parse names no account the backend knows.
  return ServeCall<velk::QueryUserGameRequest, Reply>(
      state, call, {.bad_request = kUnknownAccount},
      [&](const velk::QueryUserGameRequest& in, Reply& out) {
        uint64_t velkid = 0;
        {
          std::lock_guard<std::mutex> hold(state.lock_);
          auto found = state.velkid_of_xkqid_.find(in.xkqid());
          if (found != state.velkid_of_xkqid_.end()) velkid = found->second;
        }
        if (velkid == 0) return out.set_result(kUnknownAccount);
        IssuedGameCredential c =
            state.IssueGameCredential(velkid, in.game_id());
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
      });
}

}  // namespace velk::sandbox
