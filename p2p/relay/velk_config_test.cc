// The relay tuning values, the cluster's entries, "relay.ini" and the P2P
// forbid rules.
#include "p2p/relay/velk_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "relay_service_comm.pb.h"
#include "sdk/common/log_test_support.h"

namespace velk::service {
namespace {

using Entries = std::vector<std::string>;

// VelkNetChecker::Start copies stun_server_domain and stun_server_port straight from the record,
// so a usable host has to be there before the cluster has answered. The hosts are only checked for
// being non-empty, because a setting can replace the built-in names.
TEST(VelkConfigTest, DefaultsBeforeAnyAnswer) {
  VelkConfig config("");
  EXPECT_EQ(config.ping_server_timeout, 3000u);
  EXPECT_EQ(config.ping_max_count, 5u);
  EXPECT_EQ(config.server_measure_timeout, 3500u);
  EXPECT_TRUE(config.enable_lost_rate);
  EXPECT_EQ(config.lost_cvt_lost, 4);
  EXPECT_EQ(config.lost_cvt_base, 100);
  EXPECT_TRUE(config.enable_nat_check);
  EXPECT_FALSE(config.stun_server_domain.empty());
  EXPECT_EQ(config.stun_server_port, 8000);
  EXPECT_EQ(config.relay_svr_heartbeat_timeout, 60000u);
  EXPECT_EQ(config.qos_calc_unit, 1000);
  EXPECT_EQ(config.p2sp_link_obsolete_time, 300000u);
  EXPECT_EQ(config.velk_id_activate_interval, 50u);
  EXPECT_FALSE(config.relay_cluster_host().empty());
  EXPECT_TRUE(config.forbid_rules().empty());
  EXPECT_FALSE(config.read_from_file());
  EXPECT_FALSE(config.write_to_file());
}

// Two kinds of unusable value end differently. Text without leading digits counts as the number 0,
// while a number that does not fit the field gives the default 5. 4294967296 is 2^32, one past the
// top of uint32_t, and a plain cast would turn it into 0; -1 would become 4294967295.
TEST(VelkConfigTest, ClusterEntries) {
  struct Case {
    const char* name;
    Entries entries;
    uint32_t ping_max_count;
  } kCases[] = {
      {"blanks around the sign", {"ping_max_count = 7"}, 7},
      {"no blanks", {"ping_max_count=7"}, 7},
      {"blanks at both ends", {"  ping_max_count=7  "}, 7},
      {"sign first", {"=5"}, 5},
      {"sign last", {"ping_max_count="}, 5},
      {"no sign", {"ping_max_count 7"}, 5},
      {"first of two values", {"ping_max_count=7", "ping_max_count=9"}, 7},
      {"not a number", {"ping_max_count=abc"}, 0},
      {"leading digits", {"ping_max_count=12ms"}, 12},
      {"negative is too wide", {"ping_max_count=-1"}, 5},
      {"wider than 32 bits", {"ping_max_count=4294967296"}, 5},
      {"other key only", {"ping_server_timeout=1"}, 5},
  };
  for (const Case& c : kCases) {
    // A new record for each case, so an expected 5 is the default and not something left by the
    // case before.
    VelkConfig config("");
    config.UpdateConfig(c.entries);
    EXPECT_EQ(config.ping_max_count, c.ping_max_count) << c.name;
  }
}

TEST(VelkConfigTest, EveryUpdateReplacesTheWholeRecord) {
  VelkConfig config("");
  // "FALSE" shows that case does not matter for switches. 200 and 65535 lie inside uint8_t and
  // uint16_t, 65535 being the highest a uint16_t holds.
  config.UpdateConfig({"ping_max_count=7", "enable_nat_check=FALSE",
                       "stun_server_domain = stun.example.test",
                       "lost_cvt_base=200", "qos_cycle_num=65535"});
  EXPECT_EQ(config.ping_max_count, 7u);
  EXPECT_FALSE(config.enable_nat_check);
  EXPECT_EQ(config.stun_server_domain, "stun.example.test");
  EXPECT_EQ(config.lost_cvt_base, 200);
  EXPECT_EQ(config.qos_cycle_num, 65535);
  // A key the next answer leaves out is back at its default.
  config.UpdateConfig({"ping_server_timeout=10"});
  EXPECT_EQ(config.ping_server_timeout, 10u);
  EXPECT_EQ(config.ping_max_count, 5u);
  EXPECT_TRUE(config.enable_nat_check);
  EXPECT_EQ(config.lost_cvt_base, 100);
  // Compared by inequality because the default host depends on the environment; what matters is
  // that the cluster's earlier name is gone.
  EXPECT_NE(config.stun_server_domain, "stun.example.test");
}

TEST(VelkConfigTest, ValuesWiderThanTheirFieldKeepTheDefault) {
  VelkConfig config("");
  config.UpdateConfig({"lost_cvt_base = 300", "stun_server_port=70000",
                       "lost_cvt_lost=255", "enable_lost_rate=no"});
  EXPECT_EQ(config.lost_cvt_base, 100);  // not 44
  // Cutting 70000 to 16 bits would give 4464, a valid-looking port.
  EXPECT_EQ(config.stun_server_port, 8000);
  // 255 is the highest uint8_t value, so it is accepted where 300 is refused.
  EXPECT_EQ(config.lost_cvt_lost, 255);
  EXPECT_TRUE(config.enable_lost_rate);  // only "false" turns it off
}

// The expected numbers follow from two steps. A loss above lost_cvt_lost (4) first adds
// lost_cvt_base (100) to the delay; then the delay grows by 7 percent for each percent of loss,
// with the fraction dropped. For 80 ms and 2 percent that is 80 * 114 / 100 = 91; for 5 percent,
// (80 + 100) * 135 / 100 = 243.
TEST(VelkConfigTest, LossAdjustedDelay) {
  VelkConfig config("");
  EXPECT_EQ(config.LossAdjustedDelay(80, 2), 91u);
  EXPECT_EQ(config.LossAdjustedDelay(80, 5), 243u);
  EXPECT_EQ(config.LossAdjustedDelay(80, 0), 80u);
  EXPECT_EQ(config.LossAdjustedDelay(80, 4), 102u);  // not above 4: no base
  config.UpdateConfig({"enable_lost_rate=false"});
  // The switch turns off only the percentage growth. The base is still added for a loss above 4,
  // hence 80 + 100 = 180.
  EXPECT_EQ(config.LossAdjustedDelay(80, 5), 180u);
}

// The cluster may send any coefficient: a number past the top of the result
// is held at the top, never wrapped into a small delay.
TEST(VelkConfigTest, LossAdjustedDelayPastTheTopIsHeldThere) {
  // In the first case 50000000 * 255 is 12750000000, already past 32 bits before the delay is
  // multiplied in. In the third the delay is at the top before the base of 100 is added. With no
  // loss the coefficient has nothing to multiply, so 80 stays 80.
  struct Case {
    const char* coefficient;
    uint32_t delay_ms;
    uint32_t loss_percent;
    uint32_t expected;
  } const kCases[] = {
      {"50000000", 80, 255, UINT32_MAX},
      {"4294967295", 80, 100, UINT32_MAX},
      {"40", 4294967295u, 5, UINT32_MAX},
      {"50000000", 80, 0, 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.coefficient);
    VelkConfig config("");
    config.UpdateConfig(
        {std::string("lost_rate_convert_coefficient=") + c.coefficient});
    EXPECT_EQ(config.LossAdjustedDelay(c.delay_ms, c.loss_percent), c.expected);
  }
}

TEST(VelkConfigTest, ClusterPortIsOneOfThreeAndLeavesRandAlone) {
  // The same seed is set twice, so the rand() after the loop must repeat `first`. A constructor
  // that called rand() or srand() would disturb the host program's own sequence and fail here.
  std::srand(5);
  const int first = std::rand();
  std::srand(5);
  std::set<uint16_t> ports;
  // A record draws its port once, so each draw needs a new record. With even draws, the chance
  // that 60 of them miss one of the three ports is below one in a billion.
  for (int i = 0; i < 60; ++i)
    ports.insert(VelkConfig("").relay_cluster_port());
  EXPECT_EQ(std::rand(), first);
  for (uint16_t port : ports) {
    EXPECT_GE(port, 14001);
    EXPECT_LE(port, 14003);
  }
  EXPECT_EQ(ports.size(), 3u);
}

TEST(VelkConfigTest, RelayIniRecordsTheValuesInUse) {
  velk::testing::ScopedTempDir dir;
  const std::string folder = dir.path() + "/";
  // Written before the record is built, since the constructor reads the "debug" section once and
  // later edits do not change the flags.
  velk::testing::WriteFile(folder + "relay.ini", "[debug]\nwrite=1\n");
  VelkConfig config(folder);
  EXPECT_TRUE(config.write_to_file());
  EXPECT_FALSE(config.read_from_file());
  config.UpdateConfig({"ping_max_count=7", "enable_nat_check=false"});
  const std::string text = velk::testing::ReadFile(folder + "relay.ini");
  // Recording has to keep the section that switched it on, or the next start would find it off.
  EXPECT_NE(text.find("[debug]"), std::string::npos);
  EXPECT_NE(text.find("ping_max_count=7\n"), std::string::npos);
  // The cluster did not send this key; defaults are recorded too, so the file shows the whole
  // record.
  EXPECT_NE(text.find("ping_server_timeout=3000\n"), std::string::npos);
  EXPECT_NE(text.find("enable_nat_check=false\n"), std::string::npos);
  EXPECT_NE(text.find("stun_server_domain="), std::string::npos);
  // In loading order.
  EXPECT_LT(text.find("ping_server_timeout="), text.find("ping_max_count="));
}

TEST(VelkConfigTest, RelayIniOverridesTheCluster) {
  velk::testing::ScopedTempDir dir;
  const std::string folder = dir.path() + "/";
  velk::testing::WriteFile(folder + "relay.ini",
                           "[debug]\nread=1\n[config]\nping_max_count=11\n"
                           "enable_nat_check=FALSE\nenable_lost_rate=maybe\n"
                           "stun_server_domain=stun.file.test\n");
  VelkConfig config(folder);
  EXPECT_TRUE(config.read_from_file());
  // The defaults until an answer: the file is not consulted.
  EXPECT_EQ(config.ping_max_count, 5u);
  config.UpdateConfig(
      {"ping_max_count=7", "ping_server_timeout=1", "enable_lost_rate=false"});
  EXPECT_EQ(config.ping_max_count, 11u);
  // Not 1: while reading is on, a number missing from the file takes its default, not the
  // cluster's value.
  EXPECT_EQ(config.ping_server_timeout, 3000u);  // absent from the file
  EXPECT_FALSE(config.enable_nat_check);
  // The default is true, so this false can only be the cluster's entry, which stands when the file
  // says "maybe".
  EXPECT_FALSE(config.enable_lost_rate);  // the file's text is no answer
  EXPECT_EQ(config.stun_server_domain, "stun.file.test");
  // An empty list bypasses the file, so the result is the default 5 and not the file's 11.
  config.UpdateConfig({});
  EXPECT_EQ(config.ping_max_count, 5u);
}

TEST(VelkConfigTest, MissingRelayIniLeavesBothFlagsOff) {
  velk::testing::ScopedTempDir dir;
  VelkConfig config(dir.path() + "/");
  config.UpdateConfig({"ping_max_count=7"});
  EXPECT_FALSE(config.write_to_file());
  // UpdateConfig must not create the file when it was absent.
  EXPECT_EQ(velk::testing::ReadFile(dir.path() + "/relay.ini"), "");
}

// One bad condition drops its whole rule: the trailing ";" in "L:ISP:E:P;" leaves an empty
// condition behind it. "abc" is accepted as the value 0, as with numeric keys.
TEST(VelkConfigTest, ForbidRules) {
  struct Case {
    const char* text;
    bool accepted;
  } kCases[] = {
      {"l:isp:e:p", true},   {"L:ISP:E:", false},
      {"L:ISP:X:1", false},  {"L:ISP:E:P;", false},
      {"L:ISP:E:abc", true}, {"L:PROVINCE:N:12;P:ISP:E:3", true},
      {"Q:ISP:E:1", false},  {"L:CITY:E:1", false},
      {"LL:ISP:E:1", false}, {"L:ISP:E:1:2", false},
      {"L:ISP:EQ:1", false}, {"", false},
  };
  for (const Case& c : kCases) {
    VelkConfig config("");
    config.UpdateP2PForbidRules({c.text});
    EXPECT_EQ(config.forbid_rules().size(), c.accepted ? 1u : 0u) << c.text;
  }
  VelkConfig config("");
  config.UpdateP2PForbidRules({"l:isp:e:p", "bad", "L:ISP:E:abc"});
  // ASSERT, because the lines below index both rules. "bad" leaves no gap, so the third text
  // becomes rule 1.
  ASSERT_EQ(config.forbid_rules().size(), 2u);
  const VelkP2PForbidCondition& by_side = config.forbid_rules()[0][0];
  EXPECT_EQ(by_side.side, 'L');
  EXPECT_EQ(by_side.which, 'I');
  EXPECT_EQ(by_side.relation, 'E');
  EXPECT_EQ(by_side.target_side, 'P');
  EXPECT_FALSE(by_side.is_value);
  const VelkP2PForbidCondition& by_value = config.forbid_rules()[1][0];
  EXPECT_TRUE(by_value.is_value);
  EXPECT_EQ(by_value.value, 0u);
  EXPECT_EQ(by_value.target_side, 'z');
  config.UpdateP2PForbidRules({});
  EXPECT_TRUE(config.forbid_rules().empty());
}

TEST(VelkConfigTest, ForbidConditionsMatchAddresses) {
  // Same ISP, different provinces, so both relations can be seen to match and to fail.
  RelayClientAddr local;
  local.set_client_isp(4);
  local.set_client_province(12);
  RelayClientAddr peer;
  peer.set_client_isp(4);
  peer.set_client_province(13);
  struct Case {
    const char* text;
    bool match;
  } kCases[] = {
      {"L:ISP:E:P", true},       {"L:ISP:N:P", false},
      {"L:PROVINCE:E:P", false}, {"L:PROVINCE:N:P", true},
      {"P:PROVINCE:E:13", true}, {"L:PROVINCE:E:13", false},
      {"P:ISP:N:L", false},      {"L:ISP:E:4", true},
  };
  for (const Case& c : kCases) {
    VelkP2PForbidCondition condition;
    ASSERT_TRUE(VelkP2PForbidCondition::Parse(c.text, &condition)) << c.text;
    EXPECT_EQ(condition.IsMatch(local, peer), c.match) << c.text;
  }
  // A rule forbids only when all its conditions match.
  VelkConfig config("");
  // The ISPs agree (4 and 4) but the provinces do not (12 and 13), so the rule as a whole does not
  // apply.
  config.UpdateP2PForbidRules({"L:ISP:E:P;L:PROVINCE:E:P"});
  EXPECT_FALSE(config.IsP2PForbidden(local, peer));
  config.UpdateP2PForbidRules(
      {"L:ISP:E:P;L:PROVINCE:E:P", "L:ISP:E:P;P:PROVINCE:E:13"});
  // The first rule still fails; the second matches on both conditions, and one matching rule is
  // enough.
  EXPECT_TRUE(config.IsP2PForbidden(local, peer));
}

}  // namespace
}  // namespace velk::service
