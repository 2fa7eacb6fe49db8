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
#include "sdk/common/common_info.h"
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

// Signs the game in for `player` on `backend`: the channel's game ticket
// and the ids the common info holds. SignOutGame drops the ticket.
inline void SignInGame(sandbox::SandboxBackend& backend, uint64_t player,
                       uint64_t game) {
  share::SetGameTicketSlot(
      sandbox::GameTicketSlotOf(backend.IssueGameCredential(player, game)));
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, player);
}

inline void SignOutGame() {
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
}

// The base of the components' backend rigs: the backend on loopback with the
// game `kGame` signed in for `kPlayer`, a fresh backend per test.
template <uint64_t kPlayer, uint64_t kGame>
class SignedInBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = StartServiceBackend(&error);
    ASSERT_TRUE(backend_) << error;
    SignInGame(*backend_, kPlayer, kGame);
  }
  void TearDown() override { SignOutGame(); }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

}  // namespace velk::testing

#endif  // VELK_SHARE_SERVICE_SERVICE_TEST_SUPPORT_H_
