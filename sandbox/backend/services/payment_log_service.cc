// "PaymentLogServer": the state of a player's order for a game.
#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/payment_log_message.pb.h"

namespace velk::sandbox {

// Answers what is known of one order by looking it up under the pair of game id and xkq_id, and
// lets tests plant such orders. SeedPaymentState writes the map that the handler reads, both under
// the state's lock. A pair that was not seeded still gets result 0 and its id back, but no token,
// payment state or limits type.
std::string PaymentLogQueryPaymentState(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  return ServeCall<QueryPaymentStateRequest, QueryPaymentStateResponse>(
      state, call, PaymentShape<QueryPaymentStateResponse>(2210001),
      [&](const QueryPaymentStateRequest& in, QueryPaymentStateResponse& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(0);
        out.set_xkq_id(in.xkq_id());
        auto found = state.payment_states_.find({in.game_id(), in.xkq_id()});
        if (found == state.payment_states_.end()) return;
        const SeededPaymentState& seed = found->second;
        out.set_token_id(seed.token_id);
        if (!seed.err_msg.empty()) out.set_err_msg(seed.err_msg);
        // A seeded number outside the enum leaves the field unset.
        if (PaymentState_IsValid(seed.payment_state)) {
          out.set_payment_state(static_cast<PaymentState>(seed.payment_state));
        }
        out.set_pay_limits_type(PayLimitsType_Permanent);
      });
}

void SandboxBackend::SeedPaymentState(uint64_t game_id, uint64_t xkqid,
                                      const SeededPaymentState& seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->payment_states_[{game_id, xkqid}] = seed;
}

}  // namespace velk::sandbox
