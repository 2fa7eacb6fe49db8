// The NAT channel service's two calls against the sandbox backend: what the
// relay request carries, how its answer becomes the channel information, and
// which servers and settings the client configuration gives.
#include "p2p/direct/nat_channel_client.h"

#include <gtest/gtest.h>

#include <string>

#include "p2p/direct/direct_test_support.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk::p2p {
namespace {

using schema_test::Hex;

using sandbox::ClientConfigAnswer;
using sandbox::RelayAnswer;

using direct_test::kGameId;
using direct_test::kVelkId;

using NatChannelClientTest = direct_test::BackendTest;

// Covers the path of a channel being created, from the bytes sent to the filled channel
// information.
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
  // The test never sets this id. The request asked with 0, so it is the one the sandbox's answer
  // carries.
  EXPECT_EQ(info->channel_id(), 9001u);
  EXPECT_EQ(Ipv4Text(info->relay_ip()), "10.0.0.1");
  EXPECT_EQ(info->relay_port(), 40000u);
  EXPECT_EQ(info->relay_isp(), 3u);
  // Checks presence apart from the value, since reading an unset field would give 0 as well.
  EXPECT_TRUE(info->has_uniq_type());
  EXPECT_EQ(info->uniq_type(), 0u);
  EXPECT_EQ(info->uniq().size(), 16u);
  EXPECT_EQ(info->user_data(), "lobby");
  // Shows that the information has its required fields, so it can be serialized without the
  // partial form.
  EXPECT_TRUE(info->IsInitialized());
}

// No relay answer is set, so the sandbox replies with its defaults; the id it names must not
// replace the 55 asked with.
TEST_F(NatChannelClientTest, ChannelWithAnIdKeepsIt) {
  auto info = RequestChannelRelay({55, "x", kVelkId, 5});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->channel_id(), 55u);
}

TEST_F(NatChannelClientTest, RelayPortAboveTheRangeIsUnusable) {
  RelayAnswer relay;
  // The low 16 bits of this sum are 40000, a usable port. If the number were narrowed before the
  // range check, the call would succeed and the test would fail.
  relay.relay_port = 65536 + 40000;
  backend_->SetRelayAnswer(relay);
  EXPECT_FALSE(RequestChannelRelay({0, "x", kVelkId, 5}).has_value());
}

// The exchange succeeds with status 200 while the service refuses, so the two numbers must be
// reported apart from each other, and also when no channel information comes back.
TEST_F(NatChannelClientTest, RelayCallReportsStatusAndResult) {
  RelayAnswer relay;
  relay.result = 2300001;
  backend_->SetRelayAnswer(relay);
  ChannelRelayCallInfo info;
  EXPECT_FALSE(RequestChannelRelay({0, "x", kVelkId, 5}, &info).has_value());
  EXPECT_EQ(info.http_status, 200);
  EXPECT_EQ(info.result, 2300001u);
}

// "key=value" with blanks anywhere around the two parts.
TEST(NatConfigEntryTest, ReaderTable) {
  // Rows with read false expect both parts empty, which means that nothing was written.
  struct Case {
    const char* entry;
    bool read;
    const char* key;
    const char* value;
  } const kCases[] = {
      {"online_heartbeat_interval_sec=30", true,
       "online_heartbeat_interval_sec", "30"},
      {"online_heartbeat_interval_sec = 30", true,
       "online_heartbeat_interval_sec", "30"},
      {"  a  =  7 ", true, "a", "7"},
      {"=30", false, "", ""},
      {"a=", false, "", ""},
      {"no equals sign", false, "", ""},
      {"a==1", true, "a", "=1"},
      {"A=x", true, "A", "x"},
  };
  for (const Case& c : kCases) {
    // New strings for each row, so that a value left by the row before cannot hide a write, or a
    // missing one.
    std::string key;
    std::string value;
    ASSERT_EQ(ReadConfigEntry(c.entry, &key, &value), c.read) << c.entry;
    EXPECT_EQ(key, c.key) << c.entry;
    EXPECT_EQ(value, c.value) << c.entry;
  }
  // 105537 would become 40001 if cut to 16 bits; the next line shows that 40001 itself passes.
  EXPECT_EQ(OnlineServerPort(65536 + 40001), 0u);
  EXPECT_EQ(OnlineServerPort(40001), 40001u);
  EXPECT_EQ(OnlineServerPort(0), 0u);
}

TEST_F(NatChannelClientTest, ClientConfigCallCarriesTheIds) {
  ClientConfigResponse answer;
  int status = 0;
  // The velk id 0 asks for the fallback to the service layer's id, which the sent body is checked
  // for below.
  ASSERT_TRUE(InvokeClientConfig(0, &answer, &status));
  EXPECT_EQ(status, 200);
  // The recorded body is parsed back rather than compared as bytes, so the checks do not depend on
  // its encoding.
  ClientConfigRequest sent;
  ASSERT_TRUE(
      sent.ParseFromString(LastBody("ChannelRelayServer.GetClientConfig")));
  EXPECT_EQ(sent.velk_id(), kVelkId);  // the service layer's, for 0
  EXPECT_EQ(sent.game_id(), kGameId);
  EXPECT_FALSE(sent.has_stamp());
  // An answer without its required second server does not parse.
  ClientConfigAnswer no_second;
  no_second.send_second = false;
  backend_->SetClientConfigAnswer(no_second);
  EXPECT_FALSE(InvokeClientConfig(0, &answer, &status));
}

}  // namespace
}  // namespace velk::p2p
