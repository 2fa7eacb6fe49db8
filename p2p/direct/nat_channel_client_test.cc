// The NAT channel service's two calls against the sandbox backend: what the
// relay request carries, how its answer becomes the channel information, and
// which servers and settings the client configuration gives.
#include "p2p/direct/nat_channel_client.h"

#include <gtest/gtest.h>

#include <string>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::p2p {
namespace {

using schema_test::Hex;

using sandbox::ClientConfigAnswer;
using sandbox::RelayAnswer;

constexpr uint64_t kGameId = 1001;
constexpr uint64_t kVelkId = 5005;

class NatChannelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = service::GetServiceSettings();
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    service::ServiceEndpointInit();
    service::InitService("localhost", static_cast<uint16_t>(backend_->port()),
                         "https");
    service::VelkService::SetServiceParam(kGameId, kVelkId, 3, 4);
    share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kVelkId, kGameId)));
  }
  void TearDown() override {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  std::string LastBody(const char* method) const {
    std::string body;
    for (const auto& call : backend_->Calls()) {
      if (call.method == method) body = call.body;
    }
    return body;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

TEST_F(NatChannelClientTest, NewChannelTakesTheAssignedIdAndGuid) {
  RelayAnswer relay;
  relay.relay_ip = 0x0A000001;
  relay.relay_port = 40000;
  relay.relay_isp = 3;
  backend_->SetRelayAnswer(relay);
  auto info = RequestChannelRelay({0, "lobby", kVelkId, 5});
  ASSERT_TRUE(info.has_value());
  // Fields 2 to 7, a channel id of 0 included; no stamp.
  EXPECT_EQ(Hex(LastBody("ChannelRelayServer.GetChannelRelay")),
            "10 00 1A 05 6C 6F 62 62 79 20 8D 27 28 04 30 E9 07 38 03");
  EXPECT_EQ(info->channel_id(), 9001u);
  EXPECT_EQ(Ipv4Text(info->relay_ip()), "10.0.0.1");
  EXPECT_EQ(info->relay_port(), 40000u);
  EXPECT_EQ(info->relay_isp(), 3u);
  EXPECT_TRUE(info->has_uniq_type());
  EXPECT_EQ(info->uniq_type(), 0u);
  EXPECT_EQ(info->uniq().size(), 16u);
  EXPECT_EQ(info->user_data(), "lobby");
  EXPECT_TRUE(info->IsInitialized());
}

TEST_F(NatChannelClientTest, ChannelWithAnIdKeepsIt) {
  auto info = RequestChannelRelay({55, "x", kVelkId, 5});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->channel_id(), 55u);
}

TEST_F(NatChannelClientTest, RelayPortAboveTheRangeIsUnusable) {
  RelayAnswer relay;
  relay.relay_port = 65536 + 40000;
  backend_->SetRelayAnswer(relay);
  EXPECT_FALSE(RequestChannelRelay({0, "x", kVelkId, 5}).has_value());
}

TEST_F(NatChannelClientTest, ClientConfigGivesServersAndKnownSettings) {
  struct Case {
    const char* name;
    ClientConfigAnswer answer;
    bool answered;
    bool first_usable;
    bool second_usable;
  };
  ClientConfigAnswer normal;
  normal.other_configs = {"online_heartbeat_interval_sec = 30",
                          "channel_req_addr_timeout_sec=4",  // no blank
                          "no_such_setting = 9",
                          "relay_match_ratio =  25 ",
                          "=",
                          "base_relay_mode = x"};
  ClientConfigAnswer no_second = normal;
  no_second.send_second = false;
  ClientConfigAnswer big_port = normal;
  big_port.first_port = 65536 + 40001;
  ClientConfigAnswer no_host = normal;
  no_host.second_domain = "";
  const Case kCases[] = {
      {"two servers", normal, true, true, true},
      {"without the second server", no_second, false, false, false},
      {"first port above 65535", big_port, true, false, true},
      {"second without a host", no_host, true, true, false},
  };
  for (const Case& c : kCases) {
    backend_->SetClientConfigAnswer(c.answer);
    auto config = RequestClientConfig(0);
    ASSERT_EQ(config.has_value(), c.answered) << c.name;
    if (!config) continue;
    EXPECT_EQ(config->first.usable, c.first_usable) << c.name;
    EXPECT_EQ(config->second.usable, c.second_usable) << c.name;
    EXPECT_EQ(config->settings, (std::map<std::string, uint32_t>{
                                    {"online_heartbeat_interval_sec", 30},
                                    {"relay_match_ratio", 25}}))
        << c.name;
  }
  ClientConfigRequest sent;
  ASSERT_TRUE(
      sent.ParseFromString(LastBody("ChannelRelayServer.GetClientConfig")));
  EXPECT_EQ(sent.velk_id(), kVelkId);  // the service layer's, for 0
  EXPECT_EQ(sent.game_id(), kGameId);
  EXPECT_FALSE(sent.has_stamp());
  auto config = ClientConfigFromAnswer(ClientConfigResponse());
  EXPECT_FALSE(config.first.usable);
}

}  // namespace
}  // namespace velk::p2p
