// "UserProfileServer": what the backend knows of a player's profile; here the
// country of the login address.
#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk::sandbox {

std::string UserProfileGetIpCountryInfo(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  velk::GetIPCountryInfoRequest in;
  velk::GetIPCountryInfoResponse out;
  if (!in.ParseFromString(call.body)) {
    out.set_result(2000002);
    return out.SerializeAsString();
  }
  std::lock_guard<std::mutex> hold(state.lock_);
  out.set_result(state.ip_country_result_);
  if (state.ip_country_result_ == 0) {
    out.set_country_code(state.ip_country_code_);
  }
  return out.SerializeAsString();
}

}  // namespace velk::sandbox
