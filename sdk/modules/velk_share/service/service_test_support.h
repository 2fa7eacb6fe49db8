// Test support: the sandbox backend on loopback behind the real service
// channel, as the components that call backend methods meet it.
#ifndef VELK_SHARE_SERVICE_SERVICE_TEST_SUPPORT_H_
#define VELK_SHARE_SERVICE_SERVICE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::testing {

// Starts the backend with the shared test CA and points the service channel
// at it, with no platform ticket; null (reason in `*error`) when it cannot
// start.
inline std::unique_ptr<sandbox::SandboxBackend> StartServiceBackend(
    std::string* error) {
  auto settings = service::GetServiceSettings();
  settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
  service::SetServiceSettings(settings);
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, error);
  if (!backend) return backend;
  service::ServiceEndpointInit();
  service::InitService("localhost", static_cast<uint16_t>(backend->port()),
                       "https");
  share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
  return backend;
}

// The requests of `method` the backend received so far, decoded (also
// those missing a required field, which the backend takes as they are).
template <typename Request>
std::vector<Request> SentRequests(const sandbox::SandboxBackend& backend,
                                  const std::string& method) {
  std::vector<Request> sent;
  for (const auto& call : backend.Calls()) {
    if (call.method != method) continue;
    Request& r = sent.emplace_back();
    EXPECT_TRUE(r.ParsePartialFromString(call.body)) << method;
  }
  return sent;
}

}  // namespace velk::testing

#endif  // VELK_SHARE_SERVICE_SERVICE_TEST_SUPPORT_H_
