// "AntiCheatServer": whether a player is banned in a game.
#include <algorithm>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"

namespace velk::sandbox {

// Looks the asked player up in the ban list and fills the reply, bent as session_keeper_answer_
// says. The handler passed to ServeCall holds lock_ while it reads both the list and those
// settings. The lookup uses the velkid alone, so a listed player counts as banned whatever game is
// asked about.
std::string AntiCheatQueryPlayerIsBanned(SandboxBackend::State& state,
                                         const DecodedCall& call) {
  using Reply = velk::QueryPlayerIsBannedResponse;
  return ServeCall<velk::QueryPlayerIsBannedRequest, Reply>(
      state, call, {.bad_request = 2000002},
      [&](const velk::QueryPlayerIsBannedRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const SessionKeeperAnswer& bend = state.session_keeper_answer_;
        out.set_result(bend.ban_query_result);
        // Adding 1 makes the reply name another game than asked, such as 8 for 7; the ban lookup
        // still uses the id that was sent.
        out.set_gameid(in.gameid() + (bend.other_gameid ? 1 : 0));
        out.set_velkid(in.velkid() + (bend.other_velkid ? 1 : 0));
        bool banned = std::find(state.banned_velkids_.begin(),
                                state.banned_velkids_.end(),
                                in.velkid()) != state.banned_velkids_.end();
        // This setting wins over omit_banned_status. With only the latter set, the status field
        // stays unset.
        if (bend.unknown_banned_status) {
          // A value the client's schema does not know travels as field 4 all
          // the same.
          out.GetReflection()->MutableUnknownFields(&out)->AddVarint(4, 3);
        } else if (!bend.omit_banned_status) {
          out.set_player_banned_status(banned
                                           ? velk::kEnumPlayerBannedStatusYes
                                           : velk::kEnumPlayerBannedStatusNo);
        }
      });
}

}  // namespace velk::sandbox
