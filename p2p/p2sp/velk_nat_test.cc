// The library's start and stop for a master id, over a scripted direct path
// and a recording relay manager.
#include "p2p/p2sp/velk_nat.h"

#include <gtest/gtest.h>

#include "p2p/p2sp/p2p_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

// First in this file: the service layer can be started once per process and
// never stopped again.
TEST(VelkNatTest, MasterIdComesFromTheCallerOrTheServiceLayer) {
  EXPECT_EQ(NatModuleInit(0), kNatInitNoMasterId);
  EXPECT_EQ(GetNatVelkId(), 0u);
  VelkService::SetServiceParam(2100, 4242, 0, 0);
  ASSERT_FALSE(IsServiceStarted());
  // Before the sockets: 5, with the id kept.
  EXPECT_EQ(NatModuleInit(0), kNatInitServiceNotStarted);
  EXPECT_EQ(GetNatVelkId(), 4242u);
  EXPECT_FALSE(IsNatModuleInited());
  NatModuleUninit();
  EXPECT_EQ(GetNatVelkId(), 0u);
  VelkService::SetServiceParam(0, 0, 0, 0);
}

class VelkNatStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitService("127.0.0.1", 1, "https");
    InstallRelayMgr(relay_);
  }
  void TearDown() override {
    NatModuleUninit();
    InstallRelayMgr(nullptr);
    // The process's switch outlives each test: a session a send opened here
    // would keep the next test's accept from reaching the path.
    RelayRunMode& sw = RelayRunMode::GetInstance();
    sw.DeleteSessConnectState(kLocal, kPeer, kNetworkApiMessageFlag);
    sw.DeleteRelaySession(kLocal, kPeer);
    sw.DeleteRelayStat(kLocal, kPeer);
  }
  static constexpr uint64_t kLocal = 77;
  static constexpr uint64_t kPeer = 88;
  std::shared_ptr<RecordingRelayMgr> relay_ =
      std::make_shared<RecordingRelayMgr>();
};

TEST_F(VelkNatStartTest, WithoutADirectPathTheStartFails) {
  EXPECT_EQ(NatModuleInit(77), kNatInitPathFailed);
  EXPECT_FALSE(IsNatModuleInited());
  P2PLoopback direct;
  direct.FailStart(true);
  EXPECT_EQ(NatModuleInit(77), kNatInitPathFailed);
  direct.FailStart(false);
  EXPECT_EQ(NatModuleInit(77), kNatInitOk);
  EXPECT_EQ(GetNatVelkId(), 77u);
}

// Mode 0 runs the direct path only; a later configuration that switches the
// relay path on starts its worker, once.
TEST_F(VelkNatStartTest, RelayWorkerStartsWhenTheModeAsksForIt) {
  P2PLoopback direct;
  RelayRunMode& sw = RelayRunMode::GetInstance();
  sw.UpdateRelayMode(0, 0, 0);
  ASSERT_EQ(NatModuleInit(77), kNatInitOk);
  EXPECT_EQ(direct.calls().starts, 1);
  EXPECT_EQ(relay_->worker_starts(), 0);
  EXPECT_FALSE(sw.IsP2SPRelayInited());
  // Again: nothing starts a second time.
  EXPECT_EQ(NatModuleInit(78), kNatInitOk);
  EXPECT_EQ(direct.calls().starts, 1);
  EXPECT_EQ(GetNatVelkId(), 77u);

  sw.UpdateRelayMode(3, 3, 99);
  EXPECT_EQ(relay_->worker_starts(), 1);
  EXPECT_TRUE(sw.IsP2SPRelayInited());
  sw.UpdateRelayMode(3, 3, 99);  // unchanged: nothing more
  EXPECT_EQ(relay_->worker_starts(), 1);

  // Stop and start again in one process: both paths start anew, and the
  // relay adapter stays added once.
  NatModuleUninit();
  EXPECT_EQ(direct.calls().stops, 1);
  EXPECT_EQ(relay_->stops(), 1);
  EXPECT_FALSE(IsNatModuleInited());
  EXPECT_FALSE(sw.IsP2SPRelayInited());
  ASSERT_EQ(NatModuleInit(79), kNatInitOk);
  EXPECT_EQ(direct.calls().starts, 2);
  EXPECT_EQ(relay_->worker_starts(), 2);
  EXPECT_EQ(relay_->callbacks(),
            (std::vector<IP2PNetworkingCallback*>{sw.relay_adapter()}));
  sw.UpdateRelayMode(0, 0, 0);
}

TEST_F(VelkNatStartTest, AWorkerThatCannotStartFailsOutsideModeOne) {
  P2PLoopback direct;
  RelayRunMode& sw = RelayRunMode::GetInstance();
  relay_->FailStart(true);
  sw.UpdateRelayMode(3, 3, 99);
  EXPECT_EQ(NatModuleInit(77), kNatInitPathFailed);
  EXPECT_FALSE(IsNatModuleInited());
  // In mode 1 the direct path carries everything meanwhile.
  sw.UpdateRelayMode(1, 1, 99);
  EXPECT_EQ(NatModuleInit(77), kNatInitOk);
  EXPECT_FALSE(sw.IsP2SPRelayInited());
  EXPECT_TRUE(SendPackageToUser("x", 1, 77, 88, false, 0, 1));
  EXPECT_EQ(direct.sent().size(), 1u);
  EXPECT_TRUE(relay_->sends().empty());
  sw.UpdateRelayMode(0, 0, 0);
}

TEST_F(VelkNatStartTest, EntryPointsReachTheSwitch) {
  P2PLoopback direct;
  RelayRunMode::GetInstance().UpdateRelayMode(0, 0, 0);
  ASSERT_EQ(NatModuleInit(77), kNatInitOk);
  ActivateP2PUser(77);
  BlockP2PMessageType(77, 9);
  UnblockP2PMessageType(77, 9);
  AcceptP2PRequest(1, 77, 88);
  EXPECT_TRUE(CloseUserP2PSession(77, 88));
  const P2PLoopback::Calls calls = direct.calls();
  EXPECT_EQ(calls.activated, (std::vector<uint64_t>{77}));
  EXPECT_EQ(calls.blocks, (std::vector<std::tuple<uint64_t, uint32_t, bool>>{
                              {77, 9, true}, {77, 9, false}}));
  EXPECT_EQ(calls.accepted,
            (std::vector<std::pair<uint64_t, uint64_t>>{{77, 88}}));
  EXPECT_EQ(calls.closed,
            (std::vector<std::pair<uint64_t, uint64_t>>{{77, 88}}));
}

}  // namespace
}  // namespace velk::service
