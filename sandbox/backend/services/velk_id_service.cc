// "VelkIDServer": a player's platform account and velk id, each way.
#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk::sandbox {
namespace {

// Translates ids in either direction through two maps in the shared backend state, one per
// direction. Each handler gives ServeCall a typed lambda that fills the reply while holding
// state.lock_. The single lookups report a miss through a non-zero result, whereas the batch
// lookup shows it only by what success_ids lacks.
constexpr uint32_t kBadRequest = 2000002;
constexpr uint32_t kUnknownId = 2010001;

}  // namespace

std::string VelkIdQueryVelkid(SandboxBackend::State& state,
                              const DecodedCall& call) {
  using Reply = velk::QueryVelkidResponse;
  return ServeCall<velk::QueryVelkidRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::QueryVelkidRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.velkid_of_xkqid_.find(in.xkq_id());
        // An unknown account answers a failure without an id, as the service
        // does.
        out.set_result(found == state.velkid_of_xkqid_.end() ? kUnknownId : 0);
        out.set_game_id(in.game_id());
        out.set_xkq_id(in.xkq_id());
        // Guarded because found may be end(), which must not be dereferenced; on a miss the id
        // field stays unset.
        if (found != state.velkid_of_xkqid_.end())
          out.set_velkid(found->second);
      });
}

std::string VelkIdGetXkqid(SandboxBackend::State& state,
                           const DecodedCall& call) {
  using Reply = velk::GetXkqidResponse;
  return ServeCall<velk::GetXkqidRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::GetXkqidRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.xkqid_of_velkid_.find(in.openid());
        out.set_result(found == state.xkqid_of_velkid_.end() ? kUnknownId : 0);
        out.set_openid(in.openid());
        out.set_game_id(in.game_id());
        if (found != state.xkqid_of_velkid_.end())
          out.set_xkq_id(found->second);
      });
}

// The ids the service knows come back in `success_ids`, in the asked order;
// the others are left out.
std::string VelkIdGetBatchXkqid(SandboxBackend::State& state,
                                const DecodedCall& call) {
  using Reply = velk::GetBatchXkqidResponse;
  return ServeCall<velk::GetBatchXkqidRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::GetBatchXkqidRequest& in, Reply& out) {
        // Held across the whole loop, so every id and the switch are read from one consistent
        // state.
        std::lock_guard<std::mutex> hold(state.lock_);
        // Stays 0 even when no id is known or the request lists none.
        out.set_result(0);
        for (uint64_t velk_id : in.openid()) {
          // Echoed before the lookup, so unknown ids and duplicates appear here too: asking 7, 8,
          // 7 with only 7 known gives openid 7, 8, 7 and success_ids entries for 7 and 7.
          out.add_openid(velk_id);
          auto found = state.xkqid_of_velkid_.find(velk_id);
          if (found == state.xkqid_of_velkid_.end()) continue;
          velk::IdInfo* info = out.add_success_ids();
          info->set_openid(velk_id);
          info->set_xkq_id(found->second);
          info->set_game_id(in.game_id());
          // With the switch on, the entry still carries the same number in openid; only velk_id is
          // left unset.
          if (!state.friends_switches_.batch_xkqid_without_velk_id) {
            info->set_velk_id(velk_id);
          }
        }
      });
}

}  // namespace velk::sandbox
