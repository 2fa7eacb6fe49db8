// "OnlineServer": the heartbeats that keep a game's session and play time.
#include <ctime>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/online_message.pb.h"

namespace velk::sandbox {

// Answers a heartbeat by echoing its game, player and type together with the interval the backend
// is set to. It stores nothing about the session: a start time sent by the client comes back
// unchanged, and a zero one is replaced by the current time, so the client has to send that value
// back to keep its start.
std::string OnlineHeartbeat(SandboxBackend::State& state,
                            const DecodedCall& call) {
  using Reply = velk::HeartbeatResponse;
  return ServeCall<velk::HeartbeatRequest, Reply>(
      state, call, {.bad_request = 2000002},
      [&](const velk::HeartbeatRequest& in, Reply& out) {
        const std::string kind = velk::HeartbeatType_Name(in.heartbeat_type());
        const std::string prefix = "EnumHeartbeatType";
        // Drops the common prefix to keep the note short; a name without it is used whole.
        ServedNote() =
            "heartbeat " + (kind.compare(0, prefix.size(), prefix) == 0
                                ? kind.substr(prefix.size())
                                : kind);
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(0);
        out.set_gameid(in.gameid());
        out.set_velkid(in.velkid());
        out.set_heartbeat_type(in.heartbeat_type());
        out.set_start_time(in.start_time() != 0
                               ? in.start_time()
                               : static_cast<uint32_t>(time(nullptr)));
        out.set_heartbeat_interval(state.heartbeat_interval_);
      });
}

}  // namespace velk::sandbox
