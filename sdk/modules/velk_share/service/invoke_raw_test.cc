// The raw backend call against the sandbox backend: bytes in and out as they
// are, the channel's flag and codes, and the ticket block it signs with.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk::service {
namespace {

using sandbox::BackendFailure;

// Two game ids under one user id let a test tell from the game alone which ticket was used.
constexpr uint64_t kGameId = 1001;
constexpr uint64_t kOtherGameId = 2002;
constexpr uint64_t kVelkId = 5005;
constexpr uint64_t kXkqId = 9009;

class InvokeRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = GetServiceSettings();
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    ServiceEndpointInit();
    InitService("localhost", static_cast<uint16_t>(backend_->port()), "https");
    share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kVelkId, kGameId)));
    // Ties kXkqId to kVelkId, which is what lets the query for 9009 be answered with 5005.
    backend_->SeedAccount(kXkqId, kVelkId);
  }
  void TearDown() override {
    // Offline mode outlives the fixture, so it is switched off here even when a test stops early
    // at a fatal assertion.
    SetServiceOfflineMode(false);
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // A request the backend answers, with an unknown field at its end that a
  // re-encoding would reorder or drop.
  static std::string Request() {
    velk::QueryVelkidRequest request;
    request.set_game_id(kGameId);
    request.set_xkq_id(kXkqId);
    // Appended after serialization, so the extra bytes stay last whatever the message writes
    // before them; the explicit length makes the string exactly three bytes.
    return request.SerializeAsString() + std::string("\xF8\x07\x01", 3);
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

// Comparing the whole body the backend read with the one sent covers the unknown field too. The
// reply starts with old text to show that the call replaces the content rather than adding to it.
TEST_F(InvokeRawTest, BytesPassThroughUnchanged) {
  std::string reply = "stale";
  InvokeRawResult result =
      InvokeRaw("VelkIDServer.QueryVelkid", &reply, 15, nullptr, 2, Request());
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.rsp_code, 200);
  EXPECT_EQ(result.error_code, 0);
  ASSERT_EQ(backend_->Calls().size(), 1u);
  EXPECT_EQ(backend_->Calls()[0].body, Request());
  EXPECT_EQ(backend_->Calls()[0].gameid, kGameId);
  velk::QueryVelkidResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(reply));
  EXPECT_EQ(decoded.velkid(), kVelkId);
}

// With two retries, three queued 502s use up all three attempts; with none, a single 502 ends the
// call. In both the error code is 0, since the backend did answer and the status tells the
// failure. Offline, the call is refused before anything is sent, so the status is 0 and the code
// is 1030001.
TEST_F(InvokeRawTest, FailuresReportTheChannelsCodes) {
  struct Case {
    const char* what;
    bool offline;
    int fail_count;
    int retries;
    int32_t rsp_code;
    int32_t error_code;
    size_t requests;  // that reached the backend
  } cases[] = {
      {"offline", true, 0, 2, 0, 1030001, 0},
      {"every attempt 502", false, 3, 2, 502, 0, 3},
      // The retry count is the caller's: none means one attempt.
      {"no retry", false, 1, 0, 502, 0, 1},
  };
  for (const Case& c : cases) {
    backend_->ClearRequests();
    SetServiceOfflineMode(c.offline);
    if (c.fail_count > 0) backend_->FailNext(BackendFailure::kStatus502,
                                             c.fail_count);
    std::string reply;
    InvokeRawResult result = InvokeRaw("VelkIDServer.QueryVelkid", &reply, 15,
                                       nullptr, c.retries, Request());
    SetServiceOfflineMode(false);
    EXPECT_FALSE(result.success) << c.what;
    EXPECT_EQ(result.rsp_code, c.rsp_code) << c.what;
    EXPECT_EQ(result.error_code, c.error_code) << c.what;
    EXPECT_EQ(backend_->Requests().size(), c.requests) << c.what;
  }
}

// The block is issued for the same user as the slot's credential but for another game, so 2002 in
// the recorded call can only come from the block passed in.
TEST_F(InvokeRawTest, AGivenTicketBlockSignsTheCall) {
  share::GameTicketSlotRecord other = sandbox::GameTicketSlotOf(
      backend_->IssueGameCredential(kVelkId, kOtherGameId));
  std::string reply;
  InvokeRawResult result =
      InvokeRaw("VelkIDServer.QueryVelkid", &reply, 15, &other, 2, Request());
  EXPECT_TRUE(result.success);
  ASSERT_EQ(backend_->Calls().size(), 1u);
  EXPECT_EQ(backend_->Calls()[0].gameid, kOtherGameId);
  EXPECT_EQ(backend_->Calls()[0].userid, kVelkId);
}

}  // namespace
}  // namespace velk::service
