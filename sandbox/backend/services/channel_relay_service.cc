// "ChannelRelayServer": relay servers for the peer-to-peer channels of the
// direct mode, and that mode's client configuration.
#include "sandbox/backend/services/channel_relay_service.h"

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"

namespace velk::sandbox {
namespace {

using State = SandboxBackend::State;

// A held reply waits here until the test releases it or the backend stops.
void WaitIfRelayHeld(State& state) {
  std::unique_lock<std::mutex> hold(state.lock_);
  if (!state.hold_next_relay_reply_) return;
  state.hold_next_relay_reply_ = false;
  state.relay_reply_held_ = true;
  state.stop_cv_.wait(
      hold, [&state] { return !state.relay_reply_held_ || state.stopping_; });
}

}  // namespace

std::string ChannelRelayGetChannelRelay(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  using Reply = velk::ChannelRelayResponse;
  return ServeCall<velk::ChannelRelayRequest, Reply>(
      state, call, {.bad_request = 2000002},
      [&](const velk::ChannelRelayRequest& in, Reply& out) {
        WaitIfRelayHeld(state);
        std::lock_guard<std::mutex> hold(state.lock_);
        if (state.relay_answer_.result != 0) {
          out.set_result(state.relay_answer_.result);
          return;
        }
        out.set_result(0);
        out.set_relay_ip(state.relay_answer_.relay_ip);
        out.set_relay_port(state.relay_answer_.relay_port);
        out.set_relay_isp(state.relay_answer_.relay_isp);
        // A channel being created gets a new id; one that has an id keeps it.
        out.set_channel_id(in.channel_id() != 0 ? in.channel_id()
                                                : state.next_channel_id_++);
        out.set_user_data(in.user_data());
        out.set_guid(RandomBytes(16));
        out.set_client_ip(0x7F000001);
        out.set_client_isp(0);
      });
}

std::string ChannelRelayGetClientConfig(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  using Reply = velk::ClientConfigResponse;
  return ServeCall<velk::ClientConfigRequest, Reply>(
      state, call, {.bad_request = 2000002},
      [&](const velk::ClientConfigRequest&, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const ClientConfigAnswer& answer = state.client_config_answer_;
        out.set_result(answer.result);
        out.mutable_first_online_svr()->set_online_server_domain(
            answer.first_domain);
        out.mutable_first_online_svr()->set_online_server_port(
            answer.first_port);
        // Left out on request, to show a client how it copes with a reply that
        // lacks a required server.
        if (answer.send_second) {
          out.mutable_second_online_svr()->set_online_server_domain(
              answer.second_domain);
          out.mutable_second_online_svr()->set_online_server_port(
              answer.second_port);
        }
        for (const std::string& entry : answer.other_configs) {
          out.add_other_configs(entry);
        }
      });
}

}  // namespace velk::sandbox

namespace velk::sandbox {

void SandboxBackend::HoldNextChannelRelayReply() {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->hold_next_relay_reply_ = true;
}

}  // namespace velk::sandbox
