// The client configuration from the sandbox backend: which entries set
// which settings, what reaches the run-mode switch at the start and
// periodically, and what a failed exchange keeps.
#include "p2p/direct/nat_client_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "p2p/direct/direct_test_support.h"

namespace velk::service {
namespace {

using sandbox::ClientConfigAnswer;
using Modes = std::tuple<uint32_t, uint32_t, uint32_t>;

// Runs the configuration store against a sandbox backend and checks what reaches the settings, the
// servers, the timer's period and the relay-mode sink. Options() makes the sink append to modes_,
// so an unchanged modes_ shows that no mode was chosen. The store asks the backend at each
// exchange, so an answer has to be set before the call that should see it, and one store can be
// given several answers in turn.
class NatClientConfigTest : public direct_test::BackendTest {
 protected:
  NatClientConfigStore::Options Options() {
    NatClientConfigStore::Options options;
    options.relay_mode = [this](uint32_t base, uint32_t target,
                                uint32_t ratio) {
      modes_.emplace_back(base, target, ratio);
    };
    // The store keeps the pointer, so a test can set stop_ after building the store and the next
    // periodic exchange sees it.
    options.stop_requested = &stop_;
    return options;
  }
  // Only the entries are given; the other fields keep their initial values, with which the result
  // is 0 and both servers are usable.
  void Answer(std::vector<std::string> entries) {
    ClientConfigAnswer answer;
    answer.other_configs = std::move(entries);
    backend_->SetClientConfigAnswer(answer);
  }

  std::vector<Modes> modes_;
  std::atomic<bool> stop_{false};
};

TEST_F(NatClientConfigTest, DefaultsBeforeAnyAnswer) {
  const NatClientConfig config = NatClientConfig::Defaults();
  EXPECT_EQ(config.online_server_count, 2u);
  for (const NatServerAddr& server : config.online_servers) {
    // DefaultHost prefers the environment setting, so this needs that variable to be unset, empty
    // or equal to the default.
    EXPECT_EQ(server.domain, kDefaultNatOnlineHost);
    // The ports are drawn at random, so only their range can be checked: 6500 + 0 to 6500 + 9.
    EXPECT_GE(server.port, 6500);
    EXPECT_LE(server.port, 6509);
  }
  EXPECT_EQ(config.online_login_retry_base_interval_sec, 2u);
  EXPECT_EQ(config.online_heartbeat_interval_sec, 60u);
  EXPECT_EQ(config.channel_user_pkg_cache_sec, 5u);
  // A null source leads to the process-wide defaults.
  EXPECT_EQ(CurrentNatConfig(nullptr).online_login_retry_max_count, 70u);
}

TEST_F(NatClientConfigTest, EntriesSetTheirSettings) {
  Answer({
      "online_heartbeat_interval_sec=30",     // no blanks
      "channel_ping_interval_sec = 7",        // blanks around "="
      "=5",                                   // "=" first
      "channel_nego_timeout_sec=",            // "=" last
      "online_login_retry_step_sec 9",        // no "="
      "online_login_retry_max_count = ten",   // letters: kept
      "channel_req_addr_timeout_sec = 0",     // 0 for a time-out: kept
      "online_disconnect_relogin_round = 0",  // 0 for a count: taken
      "Channel_User_Pkg_Cache_Sec = 9",       // capitals: not a key
      "online_login_retry_base_interval_sec = 3",
      "online_login_retry_base_interval_sec = 4",  // the later one wins
      "relay_mode_update_interval = 60000",
  });
  NatClientConfigStore store(Options());
  int32_t resp_code = 0;
  // Starts at 9 so that the 0 expected below shows that the store wrote it.
  uint32_t result = 9;
  uint32_t elapsed = 0;
  store.RequestClientConfig(&resp_code, &result, &elapsed);
  EXPECT_EQ(resp_code, 200);
  EXPECT_EQ(result, 0u);
  const NatClientConfig config = store.Current();
  EXPECT_EQ(config.online_heartbeat_interval_sec, 30u);
  EXPECT_EQ(config.channel_ping_interval_sec, 7u);
  // The store has had no earlier answer, so a refused entry shows as the struct's default: 3 here,
  // then 4, 70 and 5 below.
  EXPECT_EQ(config.channel_nego_timeout_sec, 3u);
  EXPECT_EQ(config.online_login_retry_step_sec, 4u);
  EXPECT_EQ(config.online_login_retry_max_count, 70u);
  EXPECT_EQ(config.channel_req_addr_timeout_sec, 5u);
  // The default is 2, so this 0 came from the entry; its row in kSettings allows 0.
  EXPECT_EQ(config.online_disconnect_relogin_round, 0u);
  EXPECT_EQ(config.channel_user_pkg_cache_sec, 5u);
  EXPECT_EQ(config.online_login_retry_base_interval_sec, 4u);
  EXPECT_EQ(store.relay_mode_update_interval(), 60000u);
  // The sandbox's servers, both usable.
  EXPECT_EQ(config.online_servers[0].domain, "127.0.0.1");
  EXPECT_EQ(config.online_servers[0].port, 40001);
  EXPECT_EQ(config.online_servers[1].port, 40002);
  EXPECT_EQ(config.online_server_count, 2u);
  // No relay-mode key: the switch keeps the modes of the initialize
  // information, which live sessions were made with.
  EXPECT_TRUE(modes_.empty());
  // Settings, servers and period all come out of a single backend call.
  EXPECT_EQ(CallCount("ChannelRelayServer.GetClientConfig"), 1);
}

TEST_F(NatClientConfigTest, RelayModeKeysReachTheSwitch) {
  Answer({"base_relay_mode = 1", "target_relay_mode = 2",
          "relay_match_ratio = 30"});
  NatClientConfigStore store(Options());
  // Each out value may be null; the answer is applied all the same.
  store.RequestClientConfig(nullptr, nullptr, nullptr);
  EXPECT_EQ(modes_, (std::vector<Modes>{{1, 2, 30}}));

  // Periodically: all three choose again and the interval moves.
  Answer({"base_relay_mode = 2", "target_relay_mode = 1",
          "relay_match_ratio = 50", "relay_mode_update_interval = 1000"});
  // Goes in as 300000 and is carried from call to call below, as the manager's timer does with its
  // own.
  uint32_t interval = kDefaultRelayModeUpdateIntervalMs;
  ASSERT_TRUE(store.UpdateRelayModeConfig(&interval));
  EXPECT_EQ(interval, 1000u);
  EXPECT_EQ(modes_.back(), Modes(2, 1, 50));

  // Two of the three change no mode; the interval still changes.
  Answer({"base_relay_mode = 0", "target_relay_mode = 0",
          "relay_mode_update_interval = 2000",
          "online_heartbeat_interval_sec = 5"});
  ASSERT_TRUE(store.UpdateRelayModeConfig(&interval));
  EXPECT_EQ(interval, 2000u);
  // One choice from the start-up exchange and one from the first periodic one; a third would be
  // the two zeros sent here.
  EXPECT_EQ(modes_.size(), 2u);
  // The periodic reply touches no setting.
  EXPECT_EQ(store.Current().online_heartbeat_interval_sec, 60u);

  // While the direct mode stops, no mode is chosen.
  Answer({"base_relay_mode = 1", "target_relay_mode = 1",
          "relay_match_ratio = 1"});
  stop_ = true;
  // A stop does not make the exchange fail; it only holds back the sink, although all three keys
  // came.
  ASSERT_TRUE(store.UpdateRelayModeConfig(&interval));
  EXPECT_EQ(modes_.size(), 2u);
  // This answer names no period, so the 2000 passed in comes back.
  EXPECT_EQ(interval, 2000u);
}

TEST_F(NatClientConfigTest, AFailedExchangeKeepsTheDefaults) {
  ClientConfigAnswer refused;
  // The entries below are all well formed, so nothing but this result keeps them out.
  refused.result = 7;
  refused.other_configs = {"online_heartbeat_interval_sec = 30",
                           "base_relay_mode = 1", "target_relay_mode = 1",
                           "relay_match_ratio = 1"};
  backend_->SetClientConfigAnswer(refused);
  NatClientConfigStore store(Options());
  uint32_t result = 0;
  store.RequestClientConfig(nullptr, &result, nullptr);
  EXPECT_EQ(result, 7u);
  const NatClientConfig config = store.Current();
  EXPECT_EQ(config.online_heartbeat_interval_sec, 60u);
  for (const NatServerAddr& server : config.online_servers) {
    EXPECT_EQ(server.domain, kDefaultNatOnlineHost);
    EXPECT_GE(server.port, 6500);
    EXPECT_LE(server.port, 6509);
  }
  EXPECT_TRUE(modes_.empty());
  // Neither the default period nor a value from the answer, so a fallback written on failure would
  // show.
  uint32_t interval = 1234;
  EXPECT_FALSE(store.UpdateRelayModeConfig(&interval));
  EXPECT_EQ(interval, 1234u);
  EXPECT_TRUE(modes_.empty());
}

TEST_F(NatClientConfigTest, ServersWithoutHostOrPortDoNotCount) {
  ClientConfigAnswer answer;
  answer.second_domain = "";
  backend_->SetClientConfigAnswer(answer);
  NatClientConfigStore store(Options());
  store.RequestClientConfig(nullptr, nullptr, nullptr);
  // The first server still counts: one unusable server does not void the other.
  EXPECT_EQ(store.Current().online_server_count, 1u);
  answer.second_domain = "127.0.0.1";
  // The sum is 105537, whose low 16 bits are 40001, so a plain cast to uint16_t would pass for a
  // good port.
  answer.first_port = 65536 + 40001;  // no port rather than 40001
  backend_->SetClientConfigAnswer(answer);
  store.RequestClientConfig(nullptr, nullptr, nullptr);
  EXPECT_EQ(store.Current().online_servers[0].port, 0);
  // Again 1, but now for the second server: its domain is back, while the first has lost its port.
  EXPECT_EQ(store.Current().online_server_count, 1u);
}

}  // namespace
}  // namespace velk::service
