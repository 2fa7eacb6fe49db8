// The online manager against the sandbox NAT online server on loopback, the
// test playing the NAT manager's worker (its tick and readable events) with
// the clock stepped by hand.
#include "p2p/direct/online_mgr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "p2p/direct/nat_online_body.h"
#include "platform/socket_io.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "sdk/modules/velk_share/service/qos_item.h"

namespace velk::service {
namespace {

using sandbox::NatOnlineServer;
using sandbox::NatOnlineSwitches;

constexpr uint64_t kLocal = 100;

class FixedConfig : public NatConfigSource {
 public:
  NatClientConfig Current() const override { return config; }
  NatClientConfig config;
};

// Records the login reports with the clock at the moment of each.
class QosRecorder {
 public:
  explicit QosRecorder(const uint64_t* now) : now_(now) {
    old_ = SetQosReportHook([this](const QosItem& item) {
      std::lock_guard<std::mutex> hold(lock_);
      if (item.qos_id == kOnlineLoginQosId) items_.push_back({*now_, item});
      return true;
    });
  }
  ~QosRecorder() { SetQosReportHook(old_); }
  std::vector<std::pair<uint64_t, QosItem>> Items() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
  }

 private:
  const uint64_t* now_;
  QosReportHook old_;
  std::mutex lock_;
  std::vector<std::pair<uint64_t, QosItem>> items_;
};

class InviteRecorder : public IOnlineCallback {
 public:
  void OnInviteUserNotify(const NatUserKey& from, const NatUserKey& to,
                          const NetRelayChlInfo& relay_chl) override {
    notices.push_back({from.velk_id(), to.velk_id(), relay_chl.channel_id()});
  }
  void OnInviteUserResult(const NatUserKey& inviter, const NatUserKey& invitee,
                          uint64_t channel_id, uint8_t result) override {
    results.push_back({inviter.velk_id(), invitee.velk_id(), channel_id,
                       static_cast<uint64_t>(result)});
  }
  void OnLoginRegained() override { ++regained; }
  std::vector<std::vector<uint64_t>> notices;
  std::vector<std::vector<uint64_t>> results;
  int regained = 0;
};

NetRelayChlInfo Relay(uint64_t channel_id, const std::string& user_data) {
  NetRelayChlInfo relay;
  relay.set_channel_id(channel_id);
  relay.set_relay_ip(0x7F000001);
  relay.set_relay_port(40000);
  relay.set_relay_isp(1);
  relay.set_uniq_type(0);
  relay.set_uniq(std::string(16, 'u'));
  relay.set_user_data(user_data);
  return relay;
}

class OnlineMgrTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kStart = 1000000;

  void SetUp() override {
    std::string error;
    server_ = NatOnlineServer::Start(0, &error);
    ASSERT_TRUE(server_) << error;
    config_.config.online_servers[0] = {"127.0.0.1", server_->port()};
    config_.config.online_servers[1] = {"127.0.0.1", server_->port()};
    config_.config.CountServers();
  }
  void TearDown() override {
    for (auto& mgr : mgrs_) platform::CloseSocket(mgr->socket());
  }

  // A manager set up as the NAT manager's worker does it, and started.
  OnlineMgr* Make(uint64_t local_id, bool start = true) {
    OnlineMgr::Options options;
    options.local_id = local_id;
    options.config = &config_;
    options.clock.now_ms = [this] { return now_; };
    options.clock.wall_seconds = [] { return int64_t{1700000000}; };
    mgrs_.push_back(std::make_unique<OnlineMgr>(options));
    OnlineMgr* mgr = mgrs_.back().get();
    int error = 0;
    platform::SocketHandle socket = platform::CreateUdpSocket(&error);
    EXPECT_NE(socket, platform::kInvalidSocket);
    EXPECT_TRUE(platform::SetSocketNonBlocking(socket, true, &error));
    mgr->SetSocket(socket);
    EXPECT_TRUE(mgr->InitServerAddress());
    mgr->set_started(true);
    mgr->AddCallback(&invites_);
    if (start) mgr->Start();
    return mgr;
  }

  // Reads what arrives until `done` holds or two seconds pass.
  bool PumpUntil(OnlineMgr* mgr, const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      platform::WaitSocket(mgr->socket(), platform::SocketWaitFor::kRead, 20);
      mgr->ReadPackage();
    }
    return done();
  }
  // Reads for a short while: what was on its way has arrived.
  void Settle(OnlineMgr* mgr) {
    for (int i = 0; i < 5; ++i) {
      platform::WaitSocket(mgr->socket(), platform::SocketWaitFor::kRead, 20);
      mgr->ReadPackage();
    }
  }
  void LogIn(OnlineMgr* mgr) {
    ASSERT_TRUE(PumpUntil(mgr, [mgr] { return mgr->logged_in(); }));
  }

  std::unique_ptr<NatOnlineServer> server_;
  FixedConfig config_;
  uint64_t now_ = kStart;
  InviteRecorder invites_;
  std::vector<std::unique_ptr<OnlineMgr>> mgrs_;
};

TEST_F(OnlineMgrTest, LoginBacksOffUntilItsAttemptsAreSpent) {
  NatOnlineSwitches silent;
  silent.silent = true;
  server_->SetSwitches(silent);
  QosRecorder qos(&now_);
  OnlineMgr* mgr = Make(kLocal);
  // One hour of ticks, a second apart.
  for (int second = 1; second <= 3600; ++second) {
    now_ = kStart + second * 1000ull;
    mgr->OnTick();
  }
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdLoginReq, 71, 2000));
  Settle(mgr);
  EXPECT_EQ(server_->CountOf(p2p::kNatCmdLoginReq), 71u);
  // Every request has a message id of its own, the calendar second above.
  std::set<uint64_t> msg_ids;
  for (const auto& d : server_->Received()) {
    EXPECT_EQ(d.msg_id >> 32, 1700000000u);
    msg_ids.insert(d.msg_id);
  }
  EXPECT_EQ(msg_ids.size(), 71u);
  const auto items = qos.Items();
  ASSERT_GT(items.size(), 72u);
  // Each expiry is reported before the next attempt: 2, 8, 18, 32 ... s.
  const uint64_t first[] = {2, 8, 18, 32, 50};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i].first, kStart + first[i] * 1000) << i;
    EXPECT_EQ(items[i].second.int_values[0], -1);
  }
  // The 70th expiry sends the 71st login; later ones only report, every 62 s.
  EXPECT_EQ(items[69].second.int_values[5], 70);
  EXPECT_EQ(items[70].second.int_values[5], 71);
  EXPECT_EQ(items[71].second.int_values[5], 71);
  EXPECT_EQ(items[71].first - items[70].first, 62000u);
  EXPECT_EQ(items.back().second.int_values[0], -1);
}

TEST_F(OnlineMgrTest, ARepeatedAnswerIsDropped) {
  NatOnlineSwitches twice;
  twice.duplicate = true;
  server_->SetSwitches(twice);
  QosRecorder qos(&now_);
  OnlineMgr* mgr = Make(kLocal);
  LogIn(mgr);
  Settle(mgr);
  const auto items = qos.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second.int_values[0], 0);
  EXPECT_EQ(items[0].second.str_values[0], "127.0.0.1");
}

TEST_F(OnlineMgrTest, ARefusedLoginIsRetriedAfterTheInterval) {
  NatOnlineSwitches refuse;
  refuse.refuse_logins = 1;
  refuse.refuse_result = 5;
  server_->SetSwitches(refuse);
  QosRecorder qos(&now_);
  OnlineMgr* mgr = Make(kLocal);
  ASSERT_TRUE(PumpUntil(mgr, [&qos] { return !qos.Items().empty(); }));
  EXPECT_EQ(qos.Items()[0].second.int_values[0], 5);
  EXPECT_FALSE(mgr->logged_in());
  now_ += 1999;
  mgr->OnTick();
  Settle(mgr);
  EXPECT_EQ(server_->CountOf(p2p::kNatCmdLoginReq), 1u);
  now_ += 1;
  mgr->OnTick();
  LogIn(mgr);
  EXPECT_EQ(server_->CountOf(p2p::kNatCmdLoginReq), 2u);
}

TEST_F(OnlineMgrTest, ARestartedServerHearsEveryUserAgain) {
  OnlineMgr* mgr = Make(kLocal);
  LogIn(mgr);
  mgr->ActivateUsers({7, 8});
  mgr->OnTick();  // the heartbeat clock starts, the append leaves
  ASSERT_TRUE(PumpUntil(
      mgr, [mgr] { return mgr->IsVelkIdOnline(7) && mgr->IsVelkIdOnline(8); }));
  NatOnlineSwitches restart;
  restart.svr_restart = true;
  server_->SetSwitches(restart);
  now_ += 60000;
  mgr->OnTick();
  ASSERT_TRUE(PumpUntil(mgr, [this] {
    return server_->CountOf(p2p::kNatCmdAppendUsersReq) >= 2;
  }));
  Settle(mgr);
  const auto received = server_->Received();
  std::vector<NatAppendUsersReq> appends;
  for (const auto& d : received) {
    if (d.command != p2p::kNatCmdAppendUsersReq) continue;
    appends.emplace_back();
    ASSERT_TRUE(appends.back().ParseFromString(d.body));
  }
  ASSERT_EQ(appends.size(), 2u);
  ASSERT_EQ(appends[1].append_users_size(), 2);
  EXPECT_EQ(appends[1].append_users(0).velk_id(), 7u);
  EXPECT_EQ(appends[1].append_users(1).velk_id(), 8u);
}

TEST_F(OnlineMgrTest, InvitationsWaitForTheirInviter) {
  OnlineMgr* mgr = Make(kLocal);
  LogIn(mgr);
  mgr->ActivateUsers({7});
  mgr->OnTick();
  const NetRelayChlInfo relay = Relay(9001, kPrivateChannelUserData);
  mgr->InviteUsers(7, relay, {99});
  mgr->InviteUsers(8, relay, {99});  // never activated: dropped
  mgr->OnTick();
  EXPECT_FALSE(server_->WaitFor(p2p::kNatCmdInviteUserReq, 1, 100));
  ASSERT_TRUE(PumpUntil(mgr, [mgr] { return mgr->IsVelkIdOnline(7); }));
  mgr->OnTick();
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdInviteUserReq, 1, 2000));
  ASSERT_TRUE(PumpUntil(mgr, [this] { return !invites_.results.empty(); }));
  mgr->OnTick();
  Settle(mgr);
  ASSERT_EQ(server_->CountOf(p2p::kNatCmdInviteUserReq), 1u);
  for (const auto& d : server_->Received()) {
    if (d.command == p2p::kNatCmdInviteUserReq) {
      EXPECT_EQ(d.user_id, 7u);
    }
  }
  // 99 is not logged in: offline.
  ASSERT_EQ(invites_.results.size(), 1u);
  EXPECT_EQ(invites_.results[0], (std::vector<uint64_t>{7, 99, 9001, 1}));
}

TEST_F(OnlineMgrTest, OnlyTheExactMarkerMakesAPrivateInvitation) {
  OnlineMgr* inviter = Make(kLocal);
  OnlineMgr* invitee = Make(200);
  LogIn(inviter);
  LogIn(invitee);
  // The private channel the invitee knows of after each invitation.
  struct Case {
    uint64_t channel_id;
    std::string user_data;
    uint64_t private_channel;
  } const kCases[] = {
      {9001, std::string(kPrivateChannelUserData) + "X", 0},
      {9002, kPrivateChannelUserData, 9002},
      {9003, "lobby", 9002},
  };
  for (const Case& c : kCases) {
    const NetRelayChlInfo relay = Relay(c.channel_id, c.user_data);
    inviter->InviteUsers(kLocal, relay, {200});
    inviter->OnTick();
    ASSERT_TRUE(PumpUntil(invitee, [&] {
      return invitee->GetChannelInfo(c.channel_id, nullptr);
    })) << c.channel_id;
    uint64_t channel = 0;
    EXPECT_EQ(invitee->GetPrivateChannelId(200, kLocal, &channel),
              c.private_channel != 0)
        << c.channel_id;
    EXPECT_EQ(channel, c.private_channel) << c.channel_id;
    NetRelayChlInfo cached;
    ASSERT_TRUE(invitee->GetChannelInfo(c.channel_id, &cached));
    EXPECT_EQ(cached.relay_port(), 40000u);
  }
  Settle(inviter);
  EXPECT_EQ(invites_.notices.size(), 3u);
  EXPECT_EQ(invites_.notices[0], (std::vector<uint64_t>{kLocal, 200, 9001}));
  ASSERT_EQ(invites_.results.size(), 3u);
  EXPECT_EQ(invites_.results[0][3], 0u);
}

TEST_F(OnlineMgrTest, ADatagramFromAnotherPortIsIgnored) {
  NatOnlineSwitches silent;
  silent.silent = true;
  server_->SetSwitches(silent);
  OnlineMgr* mgr = Make(kLocal);
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdLoginReq, 1, 2000));
  const uint16_t client_port = server_->Received()[0].from_port;
  // A well-formed login answer, from the right host but another port.
  NatUserLoginRsp answer;
  answer.set_result(0);
  *answer.mutable_user() = p2p::MakeNatUserKey(kLocal, 0);
  uint8_t bytes[256];
  const size_t size = p2p::BuildNatOnlinePackage(p2p::kNatCmdLoginRsp, 1,
                                                 answer, bytes, sizeof(bytes));
  int error = 0;
  platform::SocketHandle other = platform::CreateUdpSocket(&error);
  platform::SendToIpv4(other, bytes, size, htonl(0x7F000001),
                       htons(client_port), &error);
  Settle(mgr);
  platform::CloseSocket(other);
  EXPECT_FALSE(mgr->logged_in());
}

TEST_F(OnlineMgrTest, ASilentServerStartsARelogin) {
  config_.config.online_login_retry_max_count = 1;  // two attempts a round
  OnlineMgr* mgr = Make(kLocal);
  LogIn(mgr);
  NatOnlineSwitches silent;
  silent.silent = true;
  server_->SetSwitches(silent);
  // The first tick starts the heartbeat clock, the next sends one a minute
  // later; it is not answered.
  for (int minute = 1; minute <= 2; ++minute) {
    now_ = kStart + minute * 60000ull;
    mgr->OnTick();
    EXPECT_TRUE(mgr->logged_in()) << minute;
  }
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdHeartbeatReq, 1, 2000));
  // Three intervals after the login's answer, it counts as lost.
  now_ = kStart + 180000;
  mgr->OnTick();
  EXPECT_FALSE(mgr->logged_in());
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdLoginReq, 2, 2000));
  // The round has its own attempts: one retry, then the limit.
  for (int second = 1; second <= 30; ++second) {
    now_ += 1000;
    mgr->OnTick();
  }
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdLoginReq, 3, 2000));
  Settle(mgr);
  EXPECT_EQ(server_->CountOf(p2p::kNatCmdLoginReq), 3u);
}

TEST_F(OnlineMgrTest, StoppingLogsOut) {
  OnlineMgr* mgr = Make(kLocal);
  LogIn(mgr);
  mgr->Stop();
  ASSERT_TRUE(server_->WaitFor(p2p::kNatCmdLogout, 1, 2000));
  EXPECT_TRUE(server_->Users().empty());
}

// Every lost login of a long game is made again, however many outages came
// before (the round limit, counted for the manager's life, once left the
// fourth outage's login stale for good), and each regained login is told
// once; the first login is no regained one.
TEST_F(OnlineMgrTest, EveryLostLoginIsMadeAgainAndTold) {
  OnlineMgr* mgr = Make(kLocal);
  NatOnlineSwitches silent;
  silent.silent = true;
  for (int round = 0; round < 5; ++round) {
    LogIn(mgr);
    EXPECT_EQ(invites_.regained, round);
    server_->SetSwitches(silent);
    now_ += 181000;
    mgr->OnTick();
    EXPECT_FALSE(mgr->logged_in()) << round;
    server_->SetSwitches(NatOnlineSwitches());
    now_ += 2000;  // the relogin's first attempt met the silence: a retry
    mgr->OnTick();
  }
  LogIn(mgr);
  EXPECT_EQ(invites_.regained, 5);
}

}  // namespace
}  // namespace velk::service
