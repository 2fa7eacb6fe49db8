/*
 * Runs the buffer and typed calls over a local connection to a sandbox backend that records what
 * it receives and can be told to fail coming requests. Each fixture test starts with its own
 * backend, an endpoint on that backend's port and a game credential it issued. The tests then
 * compare two sides: what the caller got back as return value, status and error code, and what the
 * backend saw. Ticket slots, settings and offline mode outlive a single test, so tests that change
 * them put them back or rely on SetUp to.
 */
#include "sdk/modules/velk_share/service/invoke_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/auth/base64.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_policy.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"
#include "velk/share/proto/cs/online_message.pb.h"

namespace velk::service {
namespace {

using sandbox::BackendFailure;
using sandbox::SandboxBackend;

constexpr uint64_t kGameId = 1001;
constexpr uint64_t kVelkId = 5005;
constexpr uint64_t kXkqId = 9009;

using sandbox::GameTicketSlotOf;

velk::HeartbeatRequest Heartbeat() {
  velk::HeartbeatRequest request;
  request.set_gameid(kGameId);
  request.set_velkid(kVelkId);
  request.set_heartbeat_type(velk::EnumHeartbeatTypeRegular);
  request.set_start_time(1700000000);
  return request;
}

class InvokeBufferTest : public ::testing::Test {
 protected:
  // The backend has to be up before InitService, since its port is only known then, and before the
  // credential, which it must have issued itself to accept it later.
  void SetUp() override {
    auto settings = GetServiceSettings();
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    ServiceEndpointInit();
    InitService("localhost", static_cast<uint16_t>(backend_->port()), "https");
    credential_ = backend_->IssueGameCredential(kVelkId, kGameId);
    share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
    share::SetGameTicketSlot(GameTicketSlotOf(credential_));
  }
  void TearDown() override {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  std::unique_ptr<SandboxBackend> backend_;
  sandbox::IssuedGameCredential credential_;
};

// Follows one heartbeat through both ends. Status and error start at -1, which the call must
// overwrite, so an output left untouched fails the check.
TEST_F(InvokeBufferTest, TypedHeartbeatRoundTripsThroughTheBackend) {
  LogCapture log;
  velk::HeartbeatResponse response;
  int status = -1, error = -1;
  ASSERT_TRUE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, &status,
                     &error));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(response.result(), 0u);
  EXPECT_EQ(response.heartbeat_interval(), 60u);
  EXPECT_EQ(response.start_time(), 1700000000u);

  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/rpc/velk.OnlineServer.Heartbeat");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/x-proto-pbstring");
  // The body went encrypted; the backend read the same message back.
  EXPECT_NE(requests[0].body, Heartbeat().SerializeAsString());
  // Requests() holds what came over the wire and Calls() the decrypted message with the user and
  // game it was signed for, which is why the body is compared once for inequality and once for
  // equality.
  auto calls = backend_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, Heartbeat().SerializeAsString());
  EXPECT_EQ(calls[0].userid, kVelkId);
  EXPECT_EQ(calls[0].gameid, kGameId);

  // Neither the credential header nor the ticket reaches a log line.
  const std::string header = requests[0].Header("X-Velk-Credential");
  ASSERT_FALSE(header.empty());
  const std::string all = log.All();
  EXPECT_EQ(all.find(header), std::string::npos);
  EXPECT_EQ(all.find(share::Base64Encode(credential_.encrypted_ticket)),
            std::string::npos);
  EXPECT_EQ(
      log.Count("1 [InvokeBuffer]service_method = [OnlineServer.Heartbeat]"),
      1);
}

// Each row queues backend failures and makes one call with two retries, so at most three attempts.
// In 502ThenSuccess the first attempt logs a failed line and the second gets 200: two requests,
// one failed line. Replies that arrive but do not pass decryption or the header check are not
// retried, hence one request and no failed line.
TEST_F(InvokeBufferTest, FailureTable) {
  struct Case {
    const char* name;
    // {3, x} makes three copies of x, because an int does not convert to the enum and the count
    // constructor is taken; {x} queues one.
    std::vector<BackendFailure> failures;
    const char* method;
    bool ok;
    // Either libcurl's result, such as 18 for a transfer that ended early, or a client code for a
    // reply that was rejected. It is 0 on a 502, which is a complete transfer.
    int error;
    int status;
    size_t requests;
    int failed_lines;
  } kCases[] = {
      {"AllAttemptsAnswer502",
       {3, BackendFailure::kStatus502},
       "OnlineServer.Heartbeat",
       false,
       0,
       502,
       3,
       3},
      {"502ThenSuccess",
       {BackendFailure::kStatus502},
       "OnlineServer.Heartbeat",
       true,
       0,
       200,
       2,
       1},
      {"DroppedEveryTime",
       {3, BackendFailure::kDropConnection},
       "OnlineServer.Heartbeat",
       false,
       18,
       200,
       3,
       3},
      {"GarbageCiphertext",
       {BackendFailure::kGarbageCiphertext},
       "OnlineServer.Heartbeat",
       false,
       1030004,
       200,
       1,
       0},
      {"PlainReplyWithoutHeader",
       {BackendFailure::kMissingHeader},
       "StorageServer.UploadFile",
       false,
       1030005,
       200,
       1,
       0},
      {"PlainReplyVouchingForAnotherLength",
       {BackendFailure::kBadCredential},
       "StorageServer.UploadFile",
       false,
       1030006,
       200,
       1,
       0},
      {"PlainReplyChecked", {}, "StorageServer.UploadFile", true, 0, 200, 1, 0},
  };
  for (const Case& c : kCases) {
    // Rows share one backend, so its record is emptied first. The endpoint state is not reset, but
    // the named scheme is https already, so a switch to forced https changes nothing here.
    backend_->ClearRequests();
    for (BackendFailure f : c.failures) backend_->FailNext(f);
    LogCapture log;
    std::string response = "stale";
    int status = -1, error = -1;
    bool ok = InvokeBuffer(c.method, Heartbeat().SerializeAsString(), &response,
                           &status, &error, 5, nullptr, 2);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(backend_->Requests().size(), c.requests) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(response.empty()) << c.name;
    }
    EXPECT_EQ(log.Count("[InvokeBuffer] request failed"), c.failed_lines)
        << c.name;
  }
}

// Nothing of the 502 reply may reach the decryption; a game id read back correctly means the
// second reply was used alone.
TEST_F(InvokeBufferTest, RetriedReplyIsTheSecondOneDecrypted) {
  backend_->FailNext(BackendFailure::kStatus502);
  velk::HeartbeatResponse response;
  ASSERT_TRUE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                     nullptr));
  EXPECT_EQ(response.gameid(), kGameId);
}

// The offline row keeps its ticket, so only the offline switch can refuse it. The ticketless row
// comes last because it empties the slot and does not refill it. The body "x" need not be a valid
// message, since neither call gets far enough to send it.
TEST_F(InvokeBufferTest, OfflineAndTicketlessCallsSendNothing) {
  struct {
    const char* name;
    bool offline;
    bool ticket;
    int error;
  } kCases[] = {{"Offline", true, true, 1030001},
                {"NoTicket", false, false, 1030002}};
  for (const auto& c : kCases) {
    LogCapture log;
    SetServiceOfflineMode(c.offline);
    if (!c.ticket) share::SetGameTicketSlot(share::GameTicketSlotRecord{});
    int status = -1, error = -1;
    std::string response;
    EXPECT_FALSE(InvokeBuffer("OnlineServer.Heartbeat", "x", &response, &status,
                              &error, 5, nullptr, 2))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_TRUE(backend_->Requests().empty()) << c.name;
    // Offline refusals are by design: a run that goes offline and back
    // must log no ERROR line for them.
    if (c.offline) {
      EXPECT_EQ(log.Count(std::to_string(kLogTrace) +
                          " [InvokeBuffer]is offline mode"),
                1)
          << log.All();
    }
    SetServiceOfflineMode(false);
  }
}

// The channel did its part, so the error code stays 0 and the failure comes from the typed layer,
// which wants a result in the reply. The count of one at the end covers both calls: the first was
// not retried and the second was not sent.
TEST_F(InvokeBufferTest, ReplyWithoutResultFailsTheTypedCall) {
  backend_->FailNext(BackendFailure::kNoResult);
  velk::HeartbeatResponse response;
  int error = -1;
  EXPECT_FALSE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                      &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(response.has_result());
  // A request missing a required field is never sent.
  velk::HeartbeatRequest incomplete;
  EXPECT_FALSE(Invoke("OnlineServer.Heartbeat", incomplete, &response, nullptr,
                      nullptr));
  EXPECT_EQ(backend_->Requests().size(), 1u);
}

// The same garbage gives 1030004 when a response is asked for; with null the call returns before
// it tries to decrypt.
TEST_F(InvokeBufferTest, NullResponseSkipsDecryption) {
  backend_->FailNext(BackendFailure::kGarbageCiphertext);
  int error = -1;
  EXPECT_TRUE(InvokeBuffer("OnlineServer.Heartbeat", "x", nullptr, nullptr,
                           &error, 5, nullptr, 0));
  EXPECT_EQ(error, 0);
}

// Shows the order of precedence: the record argument before the game slot, and the platform ticket
// once the game slot is empty. Game 77 from the slot would show up in the backend's call if the
// argument were ignored.
TEST_F(InvokeBufferTest, GivenTicketRecordAndPlatformTicketBothAuthenticate) {
  // Another game's credential in the slot; the record argument wins.
  share::SetGameTicketSlot(
      GameTicketSlotOf(backend_->IssueGameCredential(kVelkId, 77)));
  share::GameTicketSlotRecord own = GameTicketSlotOf(credential_);
  std::string response;
  ASSERT_TRUE(InvokeBuffer("OnlineServer.Heartbeat",
                           Heartbeat().SerializeAsString(), &response, nullptr,
                           nullptr, 5, &own, 0));
  EXPECT_EQ(backend_->Calls().back().gameid, kGameId);

  // Only a platform ticket: the call goes out under the platform account.
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  sandbox::IssuedPlatformTicket ticket =
      backend_->IssuePlatformTicket(kXkqId, kVelkId);
  share::PlatformTicketSlotRecord platform;
  platform.user_id = kXkqId;
  std::memcpy(platform.session_key.data(), ticket.session_key.data(), 16);
  platform.ticket_length = static_cast<uint16_t>(ticket.ticket.size());
  std::memcpy(platform.ticket.data(), ticket.ticket.data(),
              ticket.ticket.size());
  share::SetPlatformTicketSlot(platform);
  ASSERT_TRUE(InvokeBuffer("OnlineServer.Heartbeat",
                           Heartbeat().SerializeAsString(), &response, nullptr,
                           nullptr, 5, nullptr, 0));
  EXPECT_EQ(backend_->Calls().back().userid, kXkqId);
  EXPECT_EQ(backend_->Calls().back().gameid, 0u);
  // TearDown empties only the game slot.
  share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
}

// A game server's calls go under its own record; without one, under the
// channel's credential, as Invoke's do.
TEST_F(InvokeBufferTest, TypedCallWithATicketRecordGoesAsThatRecordsUser) {
  // 5005 + 1000 = 6005, a user other than the slot's, so the recorded caller tells which ticket
  // was used.
  const uint64_t server = kVelkId + 1000;
  share::GameTicketSlotRecord record =
      GameTicketSlotOf(backend_->IssueGameCredential(server, kGameId));
  struct Case {
    const share::GameTicketSlotRecord* ticket;
    uint64_t caller;
  } kCases[] = {{&record, server}, {nullptr, kVelkId}};
  for (const Case& c : kCases) {
    velk::HeartbeatResponse response;
    int status = -1, error = -1;
    ASSERT_TRUE(InvokeWithTicket("OnlineServer.Heartbeat", Heartbeat(),
                                 &response, &status, &error, c.ticket));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(backend_->Calls().back().userid, c.caller);
  }
  // A record the backend never issued fails the call, whatever the slot.
  share::GameTicketSlotRecord stranger = record;
  // XOR with 0xFF changes the byte whatever its value, so the ticket cannot equal the issued one.
  // The slot still holds a good credential, and the 401 shows that the call does not fall back to
  // it.
  stranger.encrypted_game_ticket[0] ^= 0xFF;
  velk::HeartbeatResponse response;
  int status = -1, error = -1;
  EXPECT_FALSE(InvokeWithTicket("OnlineServer.Heartbeat", Heartbeat(),
                                &response, &status, &error, &stranger));
  EXPECT_EQ(status, 401);
}

TEST_F(InvokeBufferTest, AddressTriesReachTheBackendUnderItsCertificateName) {
  // The name does not resolve; the policy's address does, and TLS still
  // checks the certificate against the name.
  ServiceEndpointInit();
  InitService("backend.velk.test", static_cast<uint16_t>(backend_->port()),
              "https");
  // Keyed by the same host name that InitService was given above.
  ServicePolicy::Instance().SetPolicy(
      R"({"tunnel_policy":[{"domain":"backend.velk.test","isp":"any","ip_list":"127.0.0.1"}]})");
  velk::HeartbeatResponse response;
  ASSERT_TRUE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                     nullptr));
  EXPECT_EQ(ServicePolicy::Instance().GetLastSuccessIp("backend.velk.test"),
            "127.0.0.1");
}

// Walks the scheme through a full cycle: one success leaves http in place, three 502s turn on
// forced https, and three failed https attempts turn it off again. One failing Invoke is enough
// for each switch, as it uses up three attempts.
TEST_F(InvokeBufferTest, PlainHttpOnlyWhenNamedAndFailuresMoveCallsToHttps) {
  std::string error;
  auto plain = sandbox::StartTestBackend(sandbox::TestCert::kPlainHttp, &error);
  ASSERT_TRUE(plain) << error;
  sandbox::IssuedGameCredential c =
      plain->IssueGameCredential(kVelkId, kGameId);
  // Replaces the fixture's credential, which another backend issued.
  share::SetGameTicketSlot(GameTicketSlotOf(c));
  ServiceEndpointInit();
  InitService("localhost", static_cast<uint16_t>(plain->port()), "http");
  velk::HeartbeatResponse response;
  ASSERT_TRUE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                     nullptr));
  EXPECT_FALSE(IsHttpsForced());

  // Three failed attempts of the named scheme: the next ones go over https,
  // which this plain server cannot speak.
  plain->FailNext(BackendFailure::kStatus502, 3);
  EXPECT_FALSE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                      nullptr));
  EXPECT_TRUE(IsHttpsForced());
  // The first heartbeat was recorded as a call; without clearing, the check below that none
  // arrived would fail.
  plain->ClearRequests();
  int error_code = 0;
  EXPECT_FALSE(Invoke("OnlineServer.Heartbeat", Heartbeat(), &response, nullptr,
                      &error_code));
  EXPECT_NE(error_code, 0);  // a TLS handshake failure, never a plain retry
  EXPECT_TRUE(plain->Calls().empty());
  // Three https failures in a row: back to the named scheme.
  EXPECT_FALSE(IsHttpsForced());
}

// Needs no backend, hence no fixture. The capital L in DownLoadFile counts: the spelling with a
// small l is not recognised as plain.
TEST(PlainMethodTest, StorageTransfersAreRecognisedBySubstring) {
  struct {
    const char* method;
    bool plain;
  } kCases[] = {{"StorageServer.UploadFile", true},
                {"StorageServer.UploadFileEx", true},
                {"X.StorageServer.DownLoadFile", true},
                {"StorageServer.DownloadFile", false},
                {"OnlineServer.Heartbeat", false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(IsPlainServiceMethod(c.method), c.plain) << c.method;
  }
}

}  // namespace
}  // namespace velk::service
