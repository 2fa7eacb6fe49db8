// The NAT type check's driver against velk_sandbox_stun: each NAT class the
// stand-in plays is told apart, malformed and foreign answers do not count,
// and the passes over the address list stop where they must.
#include "p2p/relay/stun_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sandbox/stun/sandbox_stun_process.h"

namespace velk::service {
namespace {

constexpr uint32_t kLocal = 0x0100007F;  // 127.0.0.1, network order

class StunServiceTest : public ::testing::Test {
 protected:
  StunServiceTest() = default;

  StunServiceEnv Env() {
    StunServiceEnv env;
    env.server_host = server_host_;
    env.server_port = server_port_;
    env.local_addresses = [this] {
      ++address_lists_;
      return addresses_;
    };
    env.probe.timing = {20, 2};
    env.no_address_wait_ms = 1;
    return env;
  }

  // Starts the stand-in with `args` and points the service at it.
  void Serve(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(stun_.Start(args, &error)) << error;
    server_port_ = stun_.port();
  }

  std::string server_host_ = "127.0.0.2";
  uint16_t server_port_ = 8000;
  std::vector<uint32_t> addresses_ = {kLocal};
  int address_lists_ = 0;
  sandbox::SandboxStunProcess stun_;
};

struct ProbeCase {
  const char* name;
  std::vector<std::string> args;
  int error;
  uint32_t nat_type;
};

class StunServiceModeTest : public StunServiceTest,
                            public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(StunServiceModeTest, ProbeClassifiesWhatTheServerLetsThrough) {
  ASSERT_NO_FATAL_FAILURE(Serve(GetParam().args));
  StunService service(Env());
  if (GetParam().error != kStunTestOk) {
    EXPECT_EQ(service.TestLocalIp(0x7F000001), GetParam().error);
    // A failed test is not shown as a result.
    EXPECT_EQ(service.GetResult().nat_type, kNatTypeNotTested);
    return;
  }
  // The first probe of the first pass decides.
  std::atomic<bool> stop{false};
  ASSERT_TRUE(service.TestNatType(stop));
  EXPECT_EQ(service.nat_type(), GetParam().nat_type);
  EXPECT_EQ(service.GetResult().nat_type, GetParam().nat_type);
  EXPECT_EQ(address_lists_, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StunServiceModeTest,
    ::testing::Values(
        ProbeCase{"Open", {"--mode", "open"}, kStunTestOk, kNatTypeOpen},
        ProbeCase{
            "FullCone", {"--mode", "full_cone"}, kStunTestOk, kNatTypeFullCone},
        ProbeCase{"Restricted",
                  {"--mode", "restricted"},
                  kStunTestOk,
                  kNatTypeRestricted},
        ProbeCase{"PortRestricted",
                  {"--mode", "port_restricted"},
                  kStunTestOk,
                  kNatTypePortRestricted},
        ProbeCase{"Symmetric",
                  {"--mode", "symmetric"},
                  kStunTestOk,
                  kNatTypeSymmetric},
        ProbeCase{"FilteredPublic",
                  {"--mode", "filtered"},
                  kStunTestOk,
                  kNatTypeSymmetric},
        ProbeCase{"Blocked",
                  {"--mode", "blocked"},
                  kStunTestServerBlock,
                  kNatTypeUnclassified},
        // A test-II answer longer than its header says still counts.
        ProbeCase{
            "TestTwoBadLengthCounts",
            {"--mode", "open", "--fault", "bad_length", "--fault-test", "2"},
            kStunTestOk,
            kNatTypeOpen},
        // Test-II answers that are not ours: only test III is left.
        ProbeCase{
            "TestTwoWrongIdIgnored",
            {"--mode", "full_cone", "--fault", "wrong_id", "--fault-test", "2"},
            kStunTestOk,
            kNatTypeRestricted},
        ProbeCase{"TestTwoForeignSourceIgnored",
                  {"--mode", "full_cone", "--fault", "foreign_source",
                   "--fault-test", "2"},
                  kStunTestOk,
                  kNatTypeRestricted},
        ProbeCase{"GarbageIgnored",
                  {"--mode", "full_cone", "--fault", "garbage"},
                  kStunTestOk,
                  kNatTypeFullCone},
        ProbeCase{
            "TestOneWrongIdIgnored",
            {"--mode", "open", "--fault", "wrong_id", "--fault-test", "1"},
            kStunTestServerBlock,
            kNatTypeUnclassified},
        ProbeCase{"TestOneForeignSourceIgnored",
                  {"--mode", "open", "--fault", "foreign_source",
                   "--fault-test", "1"},
                  kStunTestServerBlock,
                  kNatTypeUnclassified},
        // Test I answered only on its sixth request: the rounds start
        // again, so test I2 still finds the changed mapping.
        ProbeCase{"FirstTestOneAnswerRestartsTheRounds",
                  {"--mode", "symmetric", "--ignore-test1", "5"},
                  kStunTestOk,
                  kNatTypeSymmetric}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(StunServiceTest, OpenHostSeesItsOwnRequestThroughTheMapping) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "open"}));
  StunService service(Env());
  std::atomic<bool> stop{false};
  ASSERT_TRUE(service.TestNatType(stop));
  const StunTestResult result = service.GetResult();
  EXPECT_TRUE(result.hairpin);
  EXPECT_TRUE(result.port_preserved);
  EXPECT_EQ(result.mapped_ip, 0x7F000001u);
  EXPECT_EQ(result.local_ip, 0x7F000001u);
}

TEST_F(StunServiceTest, FailuresEndTheDetectionAfterThirtyTests) {
  struct Case {
    std::vector<uint32_t> addresses;
    int passes;
  } kCases[] = {{{kLocal}, 30}, {{kLocal, kLocal, kLocal}, 10}, {{}, 30}};
  // No server to resolve: every test fails at once.
  server_host_ = "";
  for (const Case& c : kCases) {
    addresses_ = c.addresses;
    address_lists_ = 0;
    StunService service(Env());
    std::atomic<bool> stop{false};
    EXPECT_FALSE(service.TestNatType(stop));
    EXPECT_EQ(service.nat_type(), kNatTypeNotTested);
    // One list at construction, then one per pass.
    EXPECT_EQ(address_lists_, 1 + c.passes) << c.addresses.size();
  }
}

TEST_F(StunServiceTest, StopEndsTheDetectionBeforeAPass) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "open"}));
  StunService service(Env());
  std::atomic<bool> stop{true};
  EXPECT_FALSE(service.TestNatType(stop));
  EXPECT_EQ(address_lists_, 1);
}

}  // namespace
}  // namespace velk::service
