// The NAT check's thread: started once while the switch is on, its result
// reported, and a stop that ends a detection which would run for long.
#include "p2p/relay/velk_net_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "p2p/relay/velk_config.h"
#include "sandbox/stun/sandbox_stun_process.h"

namespace velk::service {
namespace {

class VelkNetCheckerTest : public ::testing::Test {
 protected:
  VelkNetCheckerTest() : config_("") {
    config_.stun_server_domain = "127.0.0.2";
  }

  VelkNetCheckerEnv Env() {
    VelkNetCheckerEnv env;
    env.config = &config_;
    env.stun.local_addresses = [] { return std::vector<uint32_t>{0x0100007F}; };
    env.stun.probe.timing = {20, 2};
    env.report = [this](uint32_t nat_type) {
      reported_type_ = nat_type;
      ++reports_;
    };
    return env;
  }

  void Serve(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(stun_.Start(args, &error)) << error;
    config_.stun_server_port = stun_.port();
  }

  VelkConfig config_;
  std::atomic<int> reports_{0};
  std::atomic<uint32_t> reported_type_{kNatTypeNotTested};
  sandbox::SandboxStunProcess stun_;
};

TEST_F(VelkNetCheckerTest, SwitchOffStartsNothing) {
  config_.enable_nat_check = false;
  VelkNetChecker checker(Env());
  EXPECT_FALSE(checker.Start());
  EXPECT_FALSE(checker.started());
}

TEST_F(VelkNetCheckerTest, DetectionRunsOnceAndReportsItsType) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "full_cone"}));
  VelkNetChecker checker(Env());
  EXPECT_TRUE(checker.Start());
  EXPECT_FALSE(checker.Start());
  for (int i = 0; i < 500 && reports_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  checker.Uninit();
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(reported_type_, kNatTypeFullCone);
}

TEST_F(VelkNetCheckerTest, FailedDetectionReportsNothing) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "blocked"}));
  VelkNetCheckerEnv env = Env();
  env.stun.probe.timing = {1, 1};
  VelkNetChecker checker(env);
  ASSERT_TRUE(checker.Start());
  // Thirty blocked probes of a few milliseconds each, then the thread ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  checker.Uninit();
  EXPECT_EQ(reports_, 0);
}

TEST_F(VelkNetCheckerTest, UninitStopsARunningDetection) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "blocked"}));
  // Left alone, thirty probes with the default waits take about a minute.
  VelkNetCheckerEnv env = Env();
  env.stun.probe.timing = StunProbeTiming();
  {
    VelkNetChecker checker(env);
    ASSERT_TRUE(checker.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    checker.Uninit();
    EXPECT_FALSE(checker.Start());
  }
  EXPECT_EQ(reports_, 0);
}

}  // namespace
}  // namespace velk::service
