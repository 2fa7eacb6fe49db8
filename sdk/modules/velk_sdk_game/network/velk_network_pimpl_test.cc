// The game network component over a scripted direct path under the real
// run-mode switch: two players are two local ids of one process, the user and
// an activated game-server id.
#include "sdk/modules/velk_sdk_game/network/velk_network_pimpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "p2p/p2sp/p2p_loopback_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "p2p/p2sp/velk_nat.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/public/velk_network_events.h"

namespace velk {
namespace {

constexpr uint64_t kGame = 2100;
constexpr uint64_t kUser = 0x0100000000000a01ull;
constexpr uint64_t kServer = 0x0100000000000e05ull;
constexpr uint64_t kPeer = 0x0100000000000b02ull;
constexpr uint64_t kOtherPeer = 0x0100000000000c03ull;
constexpr uint64_t kGuest = 0x0100000000000f06ull;

struct SessionEvent {
  int32_t id;
  uint64_t local_peer;
  uint64_t remote_peer;
  uint64_t velk_id;
  uint64_t game_id;
  VelkResult result;
};

class SessionEvents : public IVelkEvent {
 public:
  SessionEvents() {
    CallbackMgr::Instance().AddCallback(kVelkEventNetworkCreateSessionRequest,
                                        this);
    CallbackMgr::Instance().AddCallback(kVelkEventNetworkCreateSessionFailed,
                                        this);
  }
  ~SessionEvents() {
    CallbackMgr::Instance().RemoveCallback(
        kVelkEventNetworkCreateSessionRequest, this);
    CallbackMgr::Instance().RemoveCallback(kVelkEventNetworkCreateSessionFailed,
                                           this);
  }
  void OnVelkEvent(int32_t id, EventBase* event) override {
    SessionEvent e{id,           0, 0, event->velk_id.id, event->game_id.id,
                   event->result};
    if (id == kVelkEventNetworkCreateSessionRequest) {
      auto* r = static_cast<velk_event::CreateSessionRequest*>(event);
      e.local_peer = r->local_peer.id;
      e.remote_peer = r->remote_peer.id;
    } else {
      auto* f = static_cast<velk_event::CreateSessionFailed*>(event);
      e.local_peer = f->local_peer.id;
      e.remote_peer = f->remote_peer.id;
    }
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
  }
  // What the game receives in its next frames.
  std::vector<SessionEvent> Delivered() {
    for (int i = 0; i < 64; ++i) CallbackMgr::Instance().PeekEvents();
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // Takes the events an earlier test left waiting in the process's callback
  // manager, and forgets them.
  void DrainEarlier() {
    Delivered();
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<SessionEvent> events_;
};

void SetIds(uint64_t game, uint64_t user) {
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, user);
}

// The module as the mediator starts it, with the game-server id activated.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetSessions();
    events_.DrainEarlier();
    service::InitService("127.0.0.1", 1, "https");
    service::RelayRunMode::GetInstance().UpdateRelayMode(0, 0, 0);
    SetIds(kGame, kUser);
    VelkUtils::Instance().SetLaunchAppType(1);
    ASSERT_TRUE(net().Initialize());
    net().SetMasterVelkID(VelkID(kUser));
    ASSERT_TRUE(service::IsNatModuleInited());
    ASSERT_TRUE(net().ActivateVelkID(VelkID(kServer)));
  }
  void TearDown() override {
    loopback_.WaitIdle();
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
    net().Uninitialize();
    ForgetSessions();
    // Nor do the events this test left waiting reach the next one's
    // listeners.
    events_.DrainEarlier();
  }
  static VelkNetwork& net() { return VelkNetwork::Instance(); }

  // The process's switch outlives each test: a session an earlier test
  // opened (a send or an arrival opens one) is not announced again, so the
  // next test's peer would raise no request.
  static void ForgetSessions() {
    service::RelayRunMode& sw = service::RelayRunMode::GetInstance();
    const uint64_t kPlayers[] = {kUser, kServer, kPeer, kOtherPeer, kGuest};
    for (uint64_t local : kPlayers) {
      for (uint64_t peer : kPlayers) {
        for (uint8_t flag :
             {service::kNetworkApiMessageFlag, service::kRoomChatMessageFlag}) {
          sw.DeleteSessConnectState(local, peer, flag);
        }
        sw.DeleteRelaySession(local, peer);
        sw.DeleteRelayStat(local, peer);
      }
    }
  }

  // `from` sends to `to` and `to` accepts, so later packages go straight to
  // the queue.
  void Open(uint64_t from, uint64_t to) {
    loopback_.RequestFrom(from, to);
    loopback_.WaitIdle();
    ASSERT_EQ(net().AcceptSessionRequest(VelkID(to), VelkID(from)), kSuccess);
  }
  void Arrive(uint64_t from, uint64_t to, const std::string& data,
              uint32_t type = 0) {
    loopback_.ArriveFrom(from, to, data, type);
    loopback_.WaitIdle();
  }
  // Reads one package of (local, type); "" when the read fails.
  std::string Read(uint64_t local, uint32_t type = 0,
                   uint64_t* from = nullptr) {
    std::vector<char> buffer(kNetworkMaxPackageBytes);
    uint32_t len = 0;
    VelkID ready;
    VelkID sender;
    if (!net().IsDataReady(&ready, &len)) return "";
    if (net().ReadData(VelkID(local), &sender, buffer.data(),
                       static_cast<uint32_t>(buffer.size()),
                       type) != kSuccess) {
      return "";
    }
    if (from != nullptr) *from = sender.id;
    // The length of the package read, not of the front one.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }

  P2PLoopback loopback_;
  SessionEvents events_;
};

TEST_F(NetworkTest, SendLimits) {
  struct Case {
    bool reliable;
    uint32_t length;
    VelkResult expected;
  } const kCases[] = {
      {false, 1200, kSuccess},
      {false, 1201, static_cast<VelkResult>(kResultDataLengthOutOfRange)},
      {true, 1048576, kSuccess},
      {true, 1048577, static_cast<VelkResult>(kResultDataLengthOutOfRange)},
  };
  const std::vector<char> data(1048577, 'd');
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length));
    const size_t before = loopback_.sent().size();
    const VelkResult result =
        c.reliable ? net().SendReliableData(VelkID(kUser), VelkID(kPeer),
                                            data.data(), c.length, 7)
                   : net().SendData(VelkID(kUser), VelkID(kPeer), data.data(),
                                    c.length, 7);
    EXPECT_EQ(result, c.expected);
    const auto sent = loopback_.sent();
    ASSERT_EQ(sent.size(), before + (c.expected == kSuccess ? 1 : 0));
    if (c.expected != kSuccess) continue;
    EXPECT_EQ(sent.back().data.size(), c.length);
    EXPECT_EQ(sent.back().reliable, c.reliable);
    EXPECT_EQ(sent.back().message_type, 7u);
  }
  loopback_.RefuseSends(1);
  EXPECT_EQ(net().SendData(VelkID(kUser), VelkID(kPeer), "x", 1), kFailure);
}

// Calls without a sender, a receiver or bytes answer 2 and reach no path:
// the relay path would copy from the null buffer.
TEST_F(NetworkTest, SendsWithoutIdsOrBytesAreInvalid) {
  struct Case {
    uint64_t local;
    uint64_t remote;
    const char* data;
    uint32_t length;
  } const kCases[] = {
      {kUser, kPeer, nullptr, 10},
      {kUser, kPeer, "x", 0},
      {0, kPeer, "x", 1},
      {kUser, 0, "x", 1},
      // Another player's id: no package leaves as from it.
      {kPeer, kOtherPeer, "x", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.local) + " " + std::to_string(c.remote) +
                 " " + std::to_string(c.length));
    for (bool reliable : {false, true}) {
      const VelkResult result =
          reliable ? net().SendReliableData(VelkID(c.local), VelkID(c.remote),
                                            c.data, c.length)
                   : net().SendData(VelkID(c.local), VelkID(c.remote), c.data,
                                    c.length);
      EXPECT_EQ(result, kErrorInvalidParam);
    }
  }
  EXPECT_TRUE(loopback_.sent().empty());
  // An id the process activated (a game server's) sends until inactivated.
  EXPECT_EQ(net().SendData(VelkID(kServer), VelkID(kPeer), "x", 1), kSuccess);
  ASSERT_TRUE(net().InactivateVelkID(VelkID(kServer)));
  EXPECT_EQ(net().SendData(VelkID(kServer), VelkID(kPeer), "x", 1),
            kErrorInvalidParam);
}

// CloseSession finds a session that a send opened, and none once it failed
// (16002) or was closed.
TEST_F(NetworkTest, CloseSessionAnswersTwoWithoutASession) {
  EXPECT_EQ(net().CloseSession(VelkID(kUser), VelkID(kPeer)),
            kErrorInvalidParam);
  ASSERT_EQ(net().SendData(VelkID(kUser), VelkID(kPeer), "x", 1), kSuccess);
  EXPECT_EQ(net().CloseSession(VelkID(kUser), VelkID(kPeer)), kSuccess);
  EXPECT_EQ(net().CloseSession(VelkID(kUser), VelkID(kPeer)),
            kErrorInvalidParam);
  ASSERT_EQ(net().SendData(VelkID(kUser), VelkID(kOtherPeer), "x", 1),
            kSuccess);
  loopback_.ExceptionFor(kUser, kOtherPeer, 1);
  loopback_.WaitIdle();
  EXPECT_EQ(net().CloseSession(VelkID(kUser), VelkID(kOtherPeer)),
            kErrorInvalidParam);
}

TEST(NetworkStateTest, BeforeInitializeAndOffline) {
  VelkNetwork fresh(std::make_shared<VelkNetwork::Pimpl>());
  char buffer[8];
  VelkID sender;
  EXPECT_EQ(fresh.SendData(VelkID(kUser), VelkID(kPeer), "x", 1),
            kErrorNetworkInitializeFailed);
  EXPECT_EQ(fresh.ReadData(VelkID(kUser), &sender, buffer, 8),
            kErrorNetChannelInitializeFailed);
  // Nothing would act on a session call: none answers success.
  EXPECT_EQ(fresh.AcceptSessionRequest(VelkID(kUser), VelkID(kPeer)),
            kErrorNetworkInitializeFailed);
  EXPECT_EQ(fresh.BlockMessageType(VelkID(kUser), 5),
            kErrorNetworkInitializeFailed);
  EXPECT_EQ(fresh.UnblockMessageType(VelkID(kUser), 5),
            kErrorNetworkInitializeFailed);
  EXPECT_EQ(fresh.CloseSession(VelkID(kUser), VelkID(kPeer)),
            kErrorNetworkInitializeFailed);
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(fresh.SendData(VelkID(kUser), VelkID(kPeer), "x", 1), 8);
  EXPECT_EQ(fresh.SendReliableData(VelkID(kUser), VelkID(kPeer), "x", 1), 8);
  EXPECT_EQ(fresh.AcceptSessionRequest(VelkID(0), VelkID(0)), 8);
  EXPECT_EQ(fresh.BlockMessageType(VelkID(0), 0), 8);
  EXPECT_EQ(fresh.CloseSession(VelkID(0), VelkID(0)), 8);
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
  // Without ids the component does not start.
  SetIds(kGame, 0);
  EXPECT_FALSE(fresh.Initialize());
  SetIds(0, kUser);
  EXPECT_FALSE(fresh.Initialize());
}

// A package from one local id to another: one 16001, and after the accept
// the package reads back in order.
TEST_F(NetworkTest, SendToAnotherLocalIdRaisesOneRequestThenReads) {
  ASSERT_EQ(net().SendData(VelkID(kUser), VelkID(kServer), "first", 5, 3),
            kSuccess);
  ASSERT_EQ(net().SendData(VelkID(kUser), VelkID(kServer), "second", 6, 3),
            kSuccess);
  loopback_.WaitIdle();
  const auto events = events_.Delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, kVelkEventNetworkCreateSessionRequest);
  EXPECT_EQ(events[0].local_peer, kServer);
  EXPECT_EQ(events[0].remote_peer, kUser);
  EXPECT_EQ(events[0].velk_id, kUser);
  EXPECT_EQ(events[0].game_id, kGame);
  EXPECT_EQ(events[0].result, kSuccess);

  VelkID ready;
  uint32_t len = 0;
  EXPECT_FALSE(net().IsDataReady(&ready, &len));
  EXPECT_EQ(ready.id, 0u);
  ASSERT_EQ(net().AcceptSessionRequest(VelkID(kServer), VelkID(kUser)),
            kSuccess);
  uint32_t type = 0;
  ASSERT_TRUE(net().IsDataReady(&ready, &len, &type));
  EXPECT_EQ(ready.id, kServer);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(type, 3u);
  uint64_t from = 0;
  EXPECT_EQ(Read(kServer, 3, &from), "first");
  EXPECT_EQ(from, kUser);
  EXPECT_EQ(Read(kServer, 3), "second");
  EXPECT_EQ(loopback_.accepted(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kServer, kUser}}));
}

// The early packages are the start of a reliable stream the sender will not
// send again, so every one of them reaches the game once it accepts.
TEST_F(NetworkTest, FiftyPackagesBeforeTheAcceptAllReachTheGame) {
  for (int i = 0; i < 50; ++i) {
    loopback_.ArriveFrom(kPeer, kUser, "p" + std::to_string(i), 0);
  }
  loopback_.WaitIdle();
  EXPECT_EQ(events_.Delivered().size(), 1u);
  ASSERT_EQ(net().AcceptSessionRequest(VelkID(kUser), VelkID(kPeer)), kSuccess);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Read(kUser), "p" + std::to_string(i));
  }
  EXPECT_EQ(Read(kUser), "");
}

// Accepting for a local id that was never activated registers it before the
// saved packages are handed over, so they are not dropped on the way.
TEST_F(NetworkTest, AcceptForANewLocalIdKeepsTheSavedPackages) {
  Arrive(kPeer, kGuest, "early");
  ASSERT_EQ(net().AcceptSessionRequest(VelkID(kGuest), VelkID(kPeer)),
            kSuccess);
  EXPECT_EQ(Read(kGuest), "early");
}

TEST_F(NetworkTest, LargestPackageIsQueuedOneByteMoreIsDropped) {
  Open(kPeer, kUser);
  Arrive(kPeer, kUser, std::string(1228800, 'a'));
  Arrive(kPeer, kUser, std::string(1228801, 'b'));
  VelkID ready;
  uint32_t len = 0;
  ASSERT_TRUE(net().IsDataReady(&ready, &len));
  EXPECT_EQ(len, 1228800u);
  std::vector<char> buffer(len);
  VelkID sender;
  ASSERT_EQ(net().ReadData(VelkID(kUser), &sender, buffer.data(), len),
            kSuccess);
  EXPECT_FALSE(net().IsDataReady(&ready, &len));
}

// The package is never cut: a smaller buffer answers 4 and the package waits
// for a larger one.
TEST_F(NetworkTest, ReadNeverCutsAPackage) {
  Open(kPeer, kUser);
  Arrive(kPeer, kUser, "0123456789");
  char small[4] = {'x', 'x', 'x', 'x'};
  VelkID sender(99);
  EXPECT_EQ(net().ReadData(VelkID(kUser), &sender, small, sizeof(small)),
            kErrorBufferTooSmall);
  EXPECT_EQ(std::string(small, 4), "xxxx");
  EXPECT_EQ(net().ReadData(VelkID(kUser), &sender, nullptr, 100),
            kErrorInvalidParam);
  EXPECT_EQ(Read(kUser), "0123456789");
}

TEST_F(NetworkTest, ReadsByLocalIdAndType) {
  Open(kPeer, kUser);
  Open(kPeer, kServer);
  Arrive(kPeer, kUser, "u1", 1);
  Arrive(kPeer, kServer, "s2", 2);
  Arrive(kPeer, kUser, "u2a", 2);
  Arrive(kPeer, kUser, "u2b", 2);
  char buffer[16];
  VelkID sender;
  // A type nobody sent: 15003, the queue unchanged.
  EXPECT_EQ(net().ReadData(VelkID(kUser), &sender, buffer, 16, 9),
            kErrorNetworkNoAvailableDataToRead);
  EXPECT_EQ(net().ReadData(VelkID(kServer), &sender, buffer, 16, 1),
            kErrorNetworkNoAvailableDataToRead);
  // Behind the front: that package only, the older of one (id, type) first.
  EXPECT_EQ(Read(kUser, 2), "u2a");
  EXPECT_EQ(Read(kServer, 2), "s2");
  VelkID ready;
  uint32_t len = 0;
  uint32_t type = 0;
  ASSERT_TRUE(net().IsDataReady(&ready, &len, &type));
  EXPECT_EQ(ready.id, kUser);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(Read(kUser, 1), "u1");
  EXPECT_EQ(Read(kUser, 2), "u2b");
}

TEST_F(NetworkTest, InactivatedIdLosesItsPackages) {
  Open(kPeer, kServer);
  Open(kPeer, kUser);
  Arrive(kPeer, kServer, "s1");
  Arrive(kPeer, kServer, "s2");
  Arrive(kPeer, kUser, "u1");
  ASSERT_TRUE(net().InactivateVelkID(VelkID(kServer)));
  EXPECT_EQ(loopback_.calls().deactivated, (std::vector<uint64_t>{kServer}));
  // The front packages of the id go; the user's is next.
  VelkID ready;
  uint32_t len = 0;
  ASSERT_TRUE(net().IsDataReady(&ready, &len));
  EXPECT_EQ(ready.id, kUser);
  // An id no longer registered has its packages dropped on arrival.
  Arrive(kPeer, kServer, "s3");
  EXPECT_EQ(Read(kUser), "u1");
  EXPECT_FALSE(net().IsDataReady(&ready, &len));
  EXPECT_FALSE(net().ActivateVelkID(VelkID(0)));
  EXPECT_FALSE(net().InactivateVelkID(VelkID(0)));
}

TEST_F(NetworkTest, CloseSessionDropsThePeersPackagesForEveryLocalId) {
  Open(kPeer, kUser);
  Open(kPeer, kServer);
  Open(kOtherPeer, kUser);
  Arrive(kPeer, kServer, "s");
  Arrive(kOtherPeer, kUser, "o");
  Arrive(kPeer, kUser, "u");
  EXPECT_EQ(net().CloseSession(VelkID(kUser), VelkID(kPeer)), kSuccess);
  EXPECT_EQ(loopback_.calls().closed,
            (std::vector<std::pair<uint64_t, uint64_t>>{{kUser, kPeer}}));
  uint64_t from = 0;
  EXPECT_EQ(Read(kUser, 0, &from), "o");
  EXPECT_EQ(from, kOtherPeer);
  VelkID ready;
  uint32_t len = 0;
  EXPECT_FALSE(net().IsDataReady(&ready, &len));
  struct Case {
    uint64_t local;
    uint64_t remote;
  } const kRefused[] = {{0, kPeer}, {kUser, 0}, {kUser, kPeer}, {kPeer, kUser}};
  for (const Case& c : kRefused) {
    EXPECT_EQ(net().CloseSession(VelkID(c.local), VelkID(c.remote)),
              kErrorInvalidParam);
  }
}

TEST_F(NetworkTest, BlockRulesReachThePaths) {
  EXPECT_EQ(net().BlockMessageType(VelkID(kUser), 0), kErrorInvalidParam);
  EXPECT_EQ(net().BlockMessageType(VelkID(0), 5), kErrorInvalidParam);
  EXPECT_EQ(net().UnblockMessageType(VelkID(kUser), 0), kErrorInvalidParam);
  EXPECT_EQ(net().BlockMessageType(VelkID(kUser), 5), kSuccess);
  EXPECT_EQ(net().UnblockMessageType(VelkID(kUser), 5), kSuccess);
  EXPECT_EQ(loopback_.calls().blocks,
            (std::vector<std::tuple<uint64_t, uint32_t, bool>>{
                {kUser, 5, true}, {kUser, 5, false}}));
}

TEST_F(NetworkTest, RequestsOfAnotherFlagRaiseNoEvent) {
  loopback_.RequestFrom(kPeer, kUser, service::kRoomChatMessageFlag);
  loopback_.WaitIdle();
  EXPECT_TRUE(events_.Delivered().empty());
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  loopback_.RequestFrom(kPeer, kUser);
  loopback_.WaitIdle();
  EXPECT_TRUE(events_.Delivered().empty());
}

TEST_F(NetworkTest, IdReportsFollowThePaths) {
  loopback_.Activated(kServer);
  loopback_.WaitIdle();
  EXPECT_TRUE(net().IsVelkIDActivate(VelkID(kServer)));
  EXPECT_FALSE(net().IsVelkIDActivate(VelkID(kPeer)));
  loopback_.Deactivated(kServer, 3);
  loopback_.WaitIdle();
  EXPECT_FALSE(net().IsVelkIDActivate(VelkID(kServer)));
}

// A game server still being created while VelkFinalize runs sets its id as
// the master after the module stopped: the library must not start again,
// or its threads run on into the exit.
TEST_F(NetworkTest, NoMasterIdStartsTheLibraryOnceUninitialized) {
  ASSERT_TRUE(net().Uninitialize());
  net().SetMasterVelkID(VelkID(kServer));
  EXPECT_FALSE(service::IsNatModuleInited());
  EXPECT_EQ(service::GetNatVelkId(), 0u);
  EXPECT_EQ(loopback_.calls().starts, 1);
}

// A process whose platform asked for no network module still starts the
// library for a game server it creates; the finalize stops it all the same.
TEST_F(NetworkTest, UninitializeStopsALibraryAGameServerStartedAlone) {
  ASSERT_TRUE(net().Uninitialize());
  VelkNetwork::Pimpl alone;
  alone.SetMasterVelkID(VelkID(kServer));
  ASSERT_TRUE(service::IsNatModuleInited());
  EXPECT_EQ(service::GetNatVelkId(), kServer);
  EXPECT_TRUE(alone.Uninitialize());
  EXPECT_FALSE(service::IsNatModuleInited());
  EXPECT_EQ(service::GetNatVelkId(), 0u);
}

// Initialize, finalize and initialize again in one process: the library
// starts anew and a package reaches ReadData again, once.
TEST_F(NetworkTest, RestartInOneProcessReceivesAgain) {
  ASSERT_TRUE(net().Uninitialize());
  EXPECT_FALSE(service::IsNatModuleInited());
  EXPECT_EQ(service::GetNatVelkId(), 0u);
  EXPECT_EQ(net().SendData(VelkID(kUser), VelkID(kPeer), "x", 1),
            kErrorNetworkInitializeFailed);
  ASSERT_TRUE(net().Initialize());
  net().SetMasterVelkID(VelkID(kUser));
  EXPECT_TRUE(service::IsNatModuleInited());
  EXPECT_EQ(loopback_.calls().starts, 2);
  Open(kPeer, kUser);
  Arrive(kPeer, kUser, "again");
  EXPECT_EQ(Read(kUser), "again");
  EXPECT_EQ(Read(kUser), "");
}

TEST(NetworkCallbackTest, ExceptionsBecomeEventsAndQos) {
  std::vector<qos::QosRecord> reported;
  VelkNetwork::Pimpl::Outside outside;
  outside.report_qos = [&](const qos::QosRecord& r) { reported.push_back(r); };
  auto pimpl = std::make_shared<VelkNetwork::Pimpl>(outside);
  SetIds(kGame, kUser);
  ASSERT_TRUE(pimpl->Initialize());
  SessionEvents events;
  const uint32_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 0};
  const int32_t expected[] = {15004, 15005, 15006, 15007, 15008, 15009, 5, 5};
  for (uint32_t kind : kinds)
    pimpl->OnP2PNetworkingException(kServer, kPeer, kind);
  const auto delivered = events.Delivered();
  ASSERT_EQ(delivered.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(kinds[i]);
    EXPECT_EQ(delivered[i].id, kVelkEventNetworkCreateSessionFailed);
    EXPECT_EQ(static_cast<int32_t>(delivered[i].result), expected[i]);
    EXPECT_EQ(delivered[i].local_peer, kServer);
    EXPECT_EQ(delivered[i].remote_peer, kPeer);
    EXPECT_EQ(delivered[i].velk_id, kUser);
    EXPECT_EQ(delivered[i].game_id, kGame);
    ASSERT_EQ(reported.size(), 8u);
    EXPECT_EQ(reported[i].qos_id, 20004);
    EXPECT_EQ(reported[i].int_values,
              (std::vector<int32_t>{static_cast<int32_t>(kinds[i]), 0x0e05,
                                    0x01000000, 0x0b02, 0x01000000}));
  }
  // A request of the room chat's flag is not the game's.
  pimpl->OnUserP2PRequestNotify(kUser, kPeer, service::kRoomChatMessageFlag);
  EXPECT_EQ(events.Delivered().size(), 8u);
}

// The paths fire the session notices on their own threads, holding their
// own locks (the direct path's bindings), while the game's thread may be in
// a delivery pass whose handler calls into the paths (a send takes that
// lock). A notice fired during the pass does not wait for it: it reaches
// the game in a later pass, in order with the notices around it.
TEST(NetworkCallbackTest, NoticesFiredDuringTheGamesPassDoNotWaitForIt) {
  auto pimpl =
      std::make_shared<VelkNetwork::Pimpl>(VelkNetwork::Pimpl::Outside{});
  SetIds(kGame, kUser);
  ASSERT_TRUE(pimpl->Initialize());
  SessionEvents events;
  events.DrainEarlier();
  // The game's handler: the first event's delivery waits, for at most 2 s,
  // for a path's thread that fires two notices.
  class WaitingHandler : public IVelkEvent {
   public:
    explicit WaitingHandler(std::function<void()> first)
        : first_(std::move(first)) {
      CallbackMgr::Instance().AddCallback(kVelkEventNetworkCreateSessionFailed,
                                          this);
    }
    ~WaitingHandler() override {
      CallbackMgr::Instance().RemoveCallback(
          kVelkEventNetworkCreateSessionFailed, this);
    }
    void OnVelkEvent(int32_t, EventBase*) override {
      if (first_) std::exchange(first_, nullptr)();
    }

   private:
    std::function<void()> first_;
  };
  std::thread path;
  std::promise<void> fired;
  bool in_time = false;
  WaitingHandler handler([&] {
    path = std::thread([&] {
      pimpl->OnUserP2PRequestNotify(kUser, kOtherPeer,
                                    service::kNetworkApiMessageFlag);
      pimpl->OnP2PNetworkingException(kUser, kOtherPeer, 2);
      fired.set_value();
    });
    in_time = fired.get_future().wait_for(std::chrono::seconds(2)) ==
              std::future_status::ready;
  });
  pimpl->OnP2PNetworkingException(kUser, kPeer, 1);
  CallbackMgr::Instance().PeekEvents();
  path.join();
  EXPECT_TRUE(in_time);
  std::vector<SessionEvent> delivered;
  for (int i = 0; i < 200 && delivered.size() < 3; ++i) {
    delivered = events.Delivered();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // (event, peer, result) in the order fired.
  std::vector<std::tuple<int32_t, uint64_t, int32_t>> got;
  for (const SessionEvent& e : delivered) {
    got.emplace_back(e.id, e.remote_peer, static_cast<int32_t>(e.result));
  }
  EXPECT_EQ(got,
            (std::vector<std::tuple<int32_t, uint64_t, int32_t>>{
                {kVelkEventNetworkCreateSessionFailed, kPeer, 15004},
                {kVelkEventNetworkCreateSessionRequest, kOtherPeer, 0},
                {kVelkEventNetworkCreateSessionFailed, kOtherPeer, 15005}}));
  ASSERT_TRUE(pimpl->Uninitialize());
}

TEST(NetworkCallbackTest, ResolveHostnameAppendsThePolicyAddresses) {
  VelkNetwork::Pimpl::Outside outside;
  outside.domain_ips = [](const std::string& domain,
                          std::vector<std::string>* ips) {
    if (domain != "relay.example.test") return false;
    *ips = {"10.1.1.1", "10.1.1.2"};
    return true;
  };
  VelkNetwork net(std::make_shared<VelkNetwork::Pimpl>(outside));
  VelkArray<VelkString> list;
  list.push_back(VelkString("kept"));
  EXPECT_EQ(net.ResolveHostname(VelkString(""), &list), kErrorInvalidParam);
  EXPECT_EQ(net.ResolveHostname(VelkString("relay.example.test"), nullptr),
            kErrorInvalidParam);
  EXPECT_EQ(net.ResolveHostname(VelkString("other.example.test"), &list),
            kFailure);
  EXPECT_EQ(net.ResolveHostname(VelkString("relay.example.test"), &list),
            kSuccess);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list.Item(0).c_str(), "kept");
  EXPECT_STREQ(list.Item(1).c_str(), "10.1.1.1");
  EXPECT_STREQ(list.Item(2).c_str(), "10.1.1.2");
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(net.ResolveHostname(VelkString("relay.example.test"), &list), 8);
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
}

// A pool that cannot grow past its first blocks.
struct LimitedAllocator {
  fixed_mpool_allocator table{&Allocate, nullptr, &Release};
  int left = 0;
  static void* Allocate(fixed_mpool_allocator* self, size_t size) {
    auto* limited = reinterpret_cast<LimitedAllocator*>(self);
    if (limited->left-- <= 0) return nullptr;
    return malloc(size);
  }
  static void Release(fixed_mpool_allocator*, void* block, size_t) {
    free(block);
  }
};

// A component for the user whose unread packages may fill two of the
// largest; null when it did not start.
std::shared_ptr<VelkNetwork::Pimpl> BoundedComponent() {
  setenv("VELK_NETWORK_MAX_QUEUED_BYTES", "2457600", 1);
  auto pimpl = std::make_shared<VelkNetwork::Pimpl>(
      VelkNetwork::Pimpl::DefaultOutside());
  unsetenv("VELK_NETWORK_MAX_QUEUED_BYTES");
  SetIds(kGame, kUser);
  if (!pimpl->Initialize()) return nullptr;
  return pimpl;
}

// A component whose pools get their block tables from `limited` and no
// block after them.
std::shared_ptr<VelkNetwork::Pimpl> StarvedComponent(
    LimitedAllocator* limited) {
  limited->left = 4;  // the four pools' block tables only
  VelkNetwork::Pimpl::Outside outside;
  outside.pool_allocator = &limited->table;
  auto starved = std::make_shared<VelkNetwork::Pimpl>(outside);
  if (!starved->Initialize()) return nullptr;
  return starved;
}

TEST(NetworkCallbackTest, QueueBoundsDropWithoutLosingTheRest) {
  auto pimpl = BoundedComponent();
  ASSERT_TRUE(pimpl);
  const std::string big(1228800, 'b');
  for (int i = 0; i < 3; ++i) {
    pimpl->OnUserPackageReceived(kPeer, kUser, big.data(), 1228800, 0, 1);
  }
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);
  // Refused outright: no data, too long, another flag.
  pimpl->OnUserPackageReceived(kPeer, kUser, nullptr, 5, 0, 1);
  pimpl->OnUserPackageReceived(kPeer, kUser, big.data(), 0, 0, 1);
  pimpl->OnUserPackageReceived(kPeer, kUser, "x", 1, 0, 101);
  pimpl->OnUserPackageReceived(kPeer, kOtherPeer, "x", 1, 0, 1);
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);
  std::vector<char> buffer(1228800);
  VelkID sender;
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer.data(), 1228800, 0),
            kSuccess);
  pimpl->OnUserPackageReceived(kPeer, kUser, "x", 1, 0, 1);
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);

  // A pool that cannot hold the package: dropped, nothing queued without a
  // buffer.
  LimitedAllocator limited;
  auto starved = StarvedComponent(&limited);
  ASSERT_TRUE(starved);
  starved->OnUserPackageReceived(kPeer, kUser, "x", 1, 0, 1);
  EXPECT_EQ(starved->QueuedPackages(), 0u);
}

// A flood of one-byte packages meets the bound of unread packages long
// before the bound of bytes: past it an unreliable one is dropped and a
// reliable one left to its transport, until the game reads.
TEST(NetworkCallbackTest, UnreadPackagesAreCountedAsWellAsTheirBytes) {
  setenv("VELK_NETWORK_MAX_QUEUED_PACKAGES", "16", 1);
  auto pimpl = std::make_shared<VelkNetwork::Pimpl>(
      VelkNetwork::Pimpl::DefaultOutside());
  unsetenv("VELK_NETWORK_MAX_QUEUED_PACKAGES");
  SetIds(kGame, kUser);
  ASSERT_TRUE(pimpl->Initialize());
  for (int i = 0; i < 10; ++i) {
    pimpl->OnUserPackageReceived(kPeer, kUser, "u", 1, 0, 1);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 0, 1));
  }
  pimpl->OnUserPackageReceived(kPeer, kUser, "u", 1, 0, 1);
  EXPECT_FALSE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 0, 1));
  EXPECT_EQ(pimpl->QueuedPackages(), 16u);
  char byte = 0;
  VelkID sender;
  ASSERT_EQ(pimpl->ReadData(VelkID(kUser), &sender, &byte, 1, 0), kSuccess);
  EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 0, 1));
  EXPECT_EQ(pimpl->QueuedPackages(), 16u);
  // Out of its range the setting leaves the default, which a flood of a
  // thousand tiny packages does not reach.
  setenv("VELK_NETWORK_MAX_QUEUED_PACKAGES", "15", 1);
  auto fallback = std::make_shared<VelkNetwork::Pimpl>(
      VelkNetwork::Pimpl::DefaultOutside());
  unsetenv("VELK_NETWORK_MAX_QUEUED_PACKAGES");
  ASSERT_TRUE(fallback->Initialize());
  for (int i = 0; i < 1000; ++i) {
    fallback->OnUserPackageReceived(kPeer, kUser, "u", 1, 0, 1);
  }
  EXPECT_EQ(fallback->QueuedPackages(), 1000u);
}

// Past the bound a reliable package is not taken, so its transport keeps it
// for later; refused ones (bad input) still count as taken. Once the game
// reads, the same package is taken, and the starved pool holds it back too.
TEST(NetworkCallbackTest, ReliablePackagePastTheBoundIsLeftToItsTransport) {
  auto pimpl = BoundedComponent();
  ASSERT_TRUE(pimpl);
  const std::string big(1228800, 'b');
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, big.data(),
                                                 1228800, 0, 1));
  }
  EXPECT_FALSE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 7, 1));
  EXPECT_FALSE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 7, 1));
  EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, nullptr, 5, 0, 1));
  EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, "x", 1, 0, 101));
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);
  std::vector<char> buffer(1228800);
  VelkID sender;
  ASSERT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer.data(), 1228800, 0),
            kSuccess);
  EXPECT_TRUE(pimpl->OnReliablePackageReceived(kPeer, kUser, "r", 1, 7, 1));
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);
  ASSERT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer.data(), 1228800, 0),
            kSuccess);
  uint32_t length = 0;
  uint32_t type = 0;
  VelkID local;
  ASSERT_TRUE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(type, 7u);

  LimitedAllocator limited;
  auto starved = StarvedComponent(&limited);
  ASSERT_TRUE(starved);
  EXPECT_FALSE(starved->OnReliablePackageReceived(kPeer, kUser, "x", 1, 0, 1));
  EXPECT_EQ(starved->QueuedPackages(), 0u);
}

// A game that holds all it may unread when it accepts a session whose peer
// sent reliable packages before: none is lost. They wait in the switch until
// the game has read and the periodic pass offers them again, then arrive
// once and in order.
TEST(NetworkCallbackTest, SavedReliablePackagesWaitForAGameThatHoldsAllItMay) {
  auto pimpl = BoundedComponent();
  ASSERT_TRUE(pimpl);
  service::RelayRunMode sw;
  sw.AddP2PNetworkCallback(pimpl.get(), service::kNetworkApiMessageFlag);
  const std::string big(1228800, 'b');
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pimpl->OnReliablePackageReceived(kOtherPeer, kUser, big.data(),
                                                 1228800, 0, 1));
  }
  const std::vector<std::string> early = {"r0", "r1", "r2"};
  for (const std::string& data : early) {
    EXPECT_TRUE(sw.direct_adapter()->OnReliablePackageReceived(
        kPeer, kUser, data.data(), static_cast<uint32_t>(data.size()), 7, 1));
  }
  sw.AcceptP2PRequest(kUser, kPeer, service::kNetworkApiMessageFlag);
  EXPECT_EQ(pimpl->QueuedPackages(), 2u);
  EXPECT_EQ(sw.SavedPackageCount(kUser, kPeer, 1), early.size());

  std::vector<char> buffer(1228800);
  VelkID sender;
  ASSERT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer.data(), 1228800, 0),
            kSuccess);
  sw.OfferHeldSaved();
  EXPECT_EQ(sw.SavedPackageCount(kUser, kPeer, 1), 0u);
  EXPECT_EQ(pimpl->QueuedPackages(), 1u + early.size());
  for (const std::string& data : early) {
    ASSERT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), 7),
              kSuccess);
    EXPECT_EQ(sender.id, kPeer);
    EXPECT_EQ(std::string(buffer.data(), data.size()), data);
  }
  EXPECT_EQ(pimpl->QueuedPackages(), 1u);
  sw.DeleteP2PNetworkCallback(pimpl.get(), service::kNetworkApiMessageFlag);
}

// A component of its own, initialized for the user as a game starts it
// (the user's id registered); null when it did not start.
std::shared_ptr<VelkNetwork::Pimpl> StartedComponent() {
  SetIds(kGame, kUser);
  VelkUtils::Instance().SetLaunchAppType(1);
  auto pimpl = std::make_shared<VelkNetwork::Pimpl>(
      VelkNetwork::Pimpl::DefaultOutside());
  if (!pimpl->Initialize()) return nullptr;
  return pimpl;
}

// The poll answers from a copy of the front published under the lock: every
// change of the front or of the registered ids must reach it.
TEST(NetworkCallbackTest, PollFollowsTheFrontThroughEveryChange) {
  auto pimpl = StartedComponent();
  ASSERT_TRUE(pimpl);
  ASSERT_TRUE(pimpl->ActivateVelkID(VelkID(kServer)));
  struct Front {
    bool ready;
    uint64_t local_peer;
    uint32_t length;
    uint32_t type;
  };
  auto poll = [&] {
    Front front{false, 0, 0, 0};
    VelkID ready;
    front.ready = pimpl->IsDataReady(&ready, &front.length, &front.type);
    front.local_peer = ready.id;
    return front;
  };
  auto expect = [&](const Front& want, const char* step) {
    SCOPED_TRACE(step);
    const Front got = poll();
    EXPECT_EQ(got.ready, want.ready);
    if (!want.ready) return;
    EXPECT_EQ(got.local_peer, want.local_peer);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.type, want.type);
  };
  char buffer[16];
  VelkID sender;
  expect({false, 0, 0, 0}, "empty");
  pimpl->OnUserPackageReceived(kPeer, kUser, "abc", 3, 3, 1);
  expect({true, kUser, 3, 3}, "first package");
  pimpl->OnUserPackageReceived(kPeer, kServer, "de", 2, 4, 1);
  pimpl->OnUserPackageReceived(kOtherPeer, kUser, "f", 1, 5, 1);
  expect({true, kUser, 3, 3}, "packages behind the front");
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 1, 3),
            kErrorBufferTooSmall);
  expect({true, kUser, 3, 3}, "a refused read");
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 5), kSuccess);
  expect({true, kUser, 3, 3}, "a read behind the front");
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 3), kSuccess);
  expect({true, kServer, 2, 4}, "the front read");
  ASSERT_TRUE(pimpl->InactivateVelkID(VelkID(kServer)));
  expect({false, 0, 0, 0}, "the front's id inactivated");
  EXPECT_EQ(pimpl->QueuedPackages(), 0u);
  pimpl->OnUserPackageReceived(kPeer, kUser, "gh", 2, 6, 1);
  pimpl->OnUserPackageReceived(kOtherPeer, kUser, "i", 1, 7, 1);
  ASSERT_EQ(pimpl->CloseSession(VelkID(kUser), VelkID(kPeer)), kSuccess);
  expect({true, kUser, 1, 7}, "the front's session closed");
  ASSERT_TRUE(pimpl->Uninitialize());
  ASSERT_TRUE(pimpl->Initialize());
  expect({false, 0, 0, 0}, "initialized again");
  pimpl->Uninitialize();
}

// A library thread queues while the game polls and reads, as a game runs:
// every package arrives once and in order. Under the thread sanitizer this
// also checks the poll's read of the published front.
TEST(NetworkCallbackTest, PollAndReadKeepOrderAgainstAQueuingThread) {
  auto pimpl = StartedComponent();
  ASSERT_TRUE(pimpl);
  constexpr uint32_t kPackages = 20000;
  std::atomic<bool> reading{true};
  std::thread library([&] {
    for (uint32_t i = 0; i < kPackages && reading; ++i) {
      while (pimpl->QueuedPackages() > 512 && reading) {
        std::this_thread::yield();
      }
      pimpl->OnUserPackageReceived(kPeer, kUser, &i, sizeof(i), i % 3, 1);
    }
  });
  // Asserted after the join: a failed assertion must not leave the
  // thread running.
  uint32_t next = 0;
  std::string fault;
  while (next < kPackages && fault.empty()) {
    VelkID ready;
    uint32_t length = 0;
    uint32_t type = 0;
    if (!pimpl->IsDataReady(&ready, &length, &type)) {
      std::this_thread::yield();
      continue;
    }
    uint32_t value = 0;
    VelkID sender;
    if (ready.id != kUser || length != sizeof(value) || type != next % 3) {
      fault = "wrong front at package " + std::to_string(next);
    } else if (pimpl->ReadData(ready, &sender, &value, sizeof(value), type) !=
                   kSuccess ||
               value != next) {
      fault = "wrong read at package " + std::to_string(next);
    }
    ++next;
  }
  reading = false;
  library.join();
  EXPECT_EQ(fault, "");
  VelkID ready;
  uint32_t length = 0;
  EXPECT_FALSE(pimpl->IsDataReady(&ready, &length, nullptr));
  pimpl->Uninitialize();
}

// With nothing queued, the game's look for packages first has the paths read
// their sockets on its own thread: what they read is answered by that same
// look; with packages queued, or before Initialize, the paths are left alone.
TEST(NetworkCallbackTest, AnEmptyLookReadsThePathsFirst) {
  SetIds(kGame, kUser);
  VelkUtils::Instance().SetLaunchAppType(1);
  VelkNetwork::Pimpl* component = nullptr;
  int drains = 0;
  std::vector<std::string> waiting;  // on the paths' sockets
  VelkNetwork::Pimpl::Outside outside = VelkNetwork::Pimpl::DefaultOutside();
  outside.drain_paths = [&] {
    ++drains;
    for (const std::string& package : waiting) {
      component->OnUserPackageReceived(kPeer, kUser, package.data(),
                                       static_cast<uint32_t>(package.size()), 7,
                                       1);
    }
    waiting.clear();
  };
  auto pimpl = std::make_shared<VelkNetwork::Pimpl>(outside);
  component = pimpl.get();
  VelkID local;
  VelkID sender;
  uint32_t length = 0;
  uint32_t type = 0;
  char buffer[16] = {};

  waiting = {"early"};
  EXPECT_FALSE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(drains, 0) << "before Initialize";
  ASSERT_TRUE(pimpl->Initialize());

  EXPECT_TRUE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(drains, 1);
  EXPECT_EQ(local.id, kUser);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(type, 7u);

  waiting = {"later"};
  EXPECT_TRUE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 7), kSuccess);
  EXPECT_EQ(drains, 1) << "a package was queued";
  EXPECT_EQ(std::string(buffer, 5), "early");

  // A read without a look first: the queue is empty again, so the read
  // itself takes what waits.
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 7), kSuccess);
  EXPECT_EQ(drains, 2);
  EXPECT_EQ(std::string(buffer, 5), "later");
  waiting = {"third"};
  EXPECT_TRUE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 7), kSuccess);
  EXPECT_EQ(std::string(buffer, 5), "third");
  EXPECT_FALSE(pimpl->IsDataReady(&local, &length, &type));
  EXPECT_EQ(pimpl->ReadData(VelkID(kUser), &sender, buffer, 16, 7),
            kErrorNetworkNoAvailableDataToRead);
  EXPECT_EQ(drains, 5);
  pimpl->Uninitialize();
}

}  // namespace
}  // namespace velk
