// "UserProfileServer": what the backend knows of a player's profile; here the
// country of the login address.
#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk::sandbox {

std::string UserProfileGetIpCountryInfo(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  using Reply = velk::GetIPCountryInfoResponse;
  return ServeCall<velk::GetIPCountryInfoRequest, Reply>(
      state, call, {.bad_request = 2000002},
      [&](const velk::GetIPCountryInfoRequest&, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(state.ip_country_result_);
        if (state.ip_country_result_ == 0) {
          out.set_country_code(state.ip_country_code_);
        }
      });
}

}  // namespace velk::sandbox
