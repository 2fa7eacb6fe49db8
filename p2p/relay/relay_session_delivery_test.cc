// What crosses a connected relay session between two players through the
// stand-in node: game packages by their flag, blocked types, the manager's
// own address and link messages, the direct link's part, and whole
// transfers through a lossy, reordering node.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "p2p/p2sp/package_handler.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "relay_client_comm.pb.h"

namespace velk::service::pair_test {
namespace {

class RelayDeliveryTest : public RelayPairTest {};

TEST_F(RelayDeliveryTest, OnlyGameFlagsReachTheGame) {
  Start();
  Connect();
  for (int flag : {1, 101, 100, 255, 0, 2, 5, 254}) {
    a.Send(b.id, "flag " + std::to_string(flag), true, 9,
           static_cast<uint8_t>(flag));
  }
  StepFor(100, 20);
  std::vector<std::string> got;
  for (const Game::Package& p : b.game.packages) {
    if (p.data != "hello") got.push_back(p.data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"flag 1", "flag 101", "flag 254"}));
}

TEST_F(RelayDeliveryTest, ABlockedTypeAndFlagIsNotDelivered) {
  Start();
  Connect();
  PackageHandler::Instance().AddBlockMsgType(b.id, 9, 1);
  a.Send(b.id, "blocked", true, 9, 1);
  a.Send(b.id, "other type", true, 8, 1);
  a.Send(b.id, "other flag", true, 9, 101);
  StepFor(100, 20);
  PackageHandler::Instance().RemoveBlockMsgType(b.id, 9, 1);
  std::vector<std::string> got;
  for (const Game::Package& p : b.game.packages) got.push_back(p.data);
  EXPECT_EQ(got,
            (std::vector<std::string>{"hello", "other type", "other flag"}));
  EXPECT_FALSE(b.link->SendDataToLocal(a.id, b.id, nullptr, 0, 9, 1) &&
               PackageHandler::Instance().IsBlockingMsgType(b.id, 9, 1));
}

TEST_F(RelayDeliveryTest, OnlyGamePackagesOfAGameFlagCountAsGameTraffic) {
  Start();
  Connect();
  const SessRecord& record = a.Session(b.id)->p2s_record;
  const uint32_t before = record.lifetime().game_send_pkgs;
  a.Send(b.id, "not a game flag", true, 9, 0);
  StepFor(100, 20);
  EXPECT_EQ(record.lifetime().game_send_pkgs, before);
  a.Send(b.id, "game", true, 9, 1);
  StepFor(100, 20);
  EXPECT_EQ(record.lifetime().game_send_pkgs, before + 1);
  // Acknowledgements and keep-alives went too, and are no game traffic.
  EXPECT_GT(record.lifetime().link_send_pkgs, record.lifetime().game_send_pkgs);
}

TEST_F(RelayDeliveryTest, AddressReportsStartTheDirectLinkAndTravelByRelay) {
  Start();
  Connect();
  ASSERT_EQ(a.p2p.size(), 1u);
  ASSERT_EQ(b.p2p.size(), 1u);
  FakeP2PConnection* direct = a.p2p[0];
  EXPECT_EQ(direct->starts, 1);
  EXPECT_EQ(direct->started.peer_id, b.id);
  EXPECT_NE(direct->started.peer_outer_port, 0);
  EXPECT_EQ(direct->started.token, a.Session(b.id)->token);

  SessData* master =
      a.Session(b.id)->role == VELK_ROLE_MASTER ? a.Session(b.id) : nullptr;
  ASSERT_NE(master, nullptr);
  ASSERT_TRUE(a.sessions->SwitchLinkAsMaster(master, direct,
                                             VELK_CLIENT_SWITCH_LINK_P2P));
  EXPECT_FALSE(master->p2s_in_use);
  EXPECT_TRUE(direct->in_use());
  // The switch request leaves on the new link with the transport's tick.
  Step(20);
  ASSERT_EQ(direct->info_changes.size(), 1u);
  // Carried over to the slave as its direct connection would: it follows.
  const std::string& packet = direct->info_changes[0];
  b.sessions->RecvInPackage(b.id, a.id,
                            reinterpret_cast<const uint8_t*>(packet.data()),
                            static_cast<uint32_t>(packet.size()));
  EXPECT_FALSE(b.Session(a.id)->p2s_in_use);
  EXPECT_TRUE(b.p2p[0]->in_use());
  const size_t sent_before = direct->sent.size();
  a.Send(b.id, "direct", true, 9, 1);
  Step(20);
  EXPECT_GT(direct->sent.size(), sent_before);
  // An address report still goes by the relay server.
  const size_t reports = Count(a.id, b.id, VELK_CLIENT_MSG_ADDR_CHANGED);
  a.sessions->SendAddrChange(master);
  Step(20);
  EXPECT_EQ(Count(a.id, b.id, VELK_CLIENT_MSG_ADDR_CHANGED), reports + 1);
  EXPECT_EQ(master->switch_count, 1u);
}

TEST_F(RelayDeliveryTest, AnInfoChangeSwitchesFirstThenRecordsTheNatType) {
  Start();
  Connect();
  SessData* slave = b.Session(a.id);
  ASSERT_EQ(slave->role, VELK_ROLE_SLAVE);
  ASSERT_EQ(b.p2p.size(), 1u);
  RelayClientInfoChange change;
  change.set_switch_link(VELK_CLIENT_SWITCH_LINK_P2P);
  change.set_nat_type(3);
  const std::string bytes = change.SerializeAsString();
  ASSERT_TRUE(b.link->RecvFromPeer(
      a.id, b.id, reinterpret_cast<const uint8_t*>(bytes.data()),
      static_cast<uint32_t>(bytes.size()), 0, 4));
  EXPECT_FALSE(slave->p2s_in_use);
  EXPECT_TRUE(b.p2p[0]->in_use());
  EXPECT_EQ(b.sessions->peer_nat_type(), 3u);
  EXPECT_EQ(qos.peer_nat_type, 3);
}

TEST_F(RelayDeliveryTest, ALocalNatTypeGoesToEveryConnectedSessionOnce) {
  Start();
  Connect();
  a.Send(3003, "connecting, never told");
  Drain();
  const size_t before = Count(a.id, b.id, VELK_CLIENT_MSG_INFO_CHANGE);
  a.sessions->UpdateLocalNatType(2);
  StepFor(60, 20);
  EXPECT_EQ(Count(a.id, b.id, VELK_CLIENT_MSG_INFO_CHANGE), before + 1);
  EXPECT_EQ(Count(a.id, 3003, VELK_CLIENT_MSG_INFO_CHANGE), 0u);
  EXPECT_EQ(a.sessions->local_nat_type(), 2u);
  EXPECT_EQ(b.sessions->peer_nat_type(), 2u);
}

// The master's choice between the links, from measured statuses (0) and
// costs: a relay delay outside 100..300 ms with a direct cost of at most
// 80 % switches at once; otherwise a cheaper direct link starts the
// high-frequency test, whose decision comes once the link has been in use
// for 10000 ms.
TEST_F(RelayDeliveryTest, TheMasterSwitchesAtOnceOnlyOutsideTheDelayBand) {
  Start();
  Connect();
  SessData* master = a.Session(b.id);
  ASSERT_EQ(master->role, VELK_ROLE_MASTER);
  ASSERT_EQ(a.p2p.size(), 1u);
  FakeP2PConnection* direct = a.p2p[0];
  struct Case {
    uint16_t p2s_delay;
    uint32_t p2s_cost;
    uint32_t p2p_cost;
    bool switches;
    bool tests;
  } kCases[] = {
      {80, 100, 80, true, false},     // 80 % of the cost, below the band
      {350, 400, 320, true, false},   // above the band
      {80, 100, 81, false, true},     // not cheap enough: tested first
      {150, 150, 50, false, true},    // inside the band: tested first
      {150, 150, 150, false, false},  // no cheaper: nothing
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.p2s_delay);
    if (!master->p2s_in_use) {
      a.sessions->SwitchLinkAsMaster(master, direct,
                                     VELK_CLIENT_SWITCH_LINK_P2S);
    }
    master->in_high_freq_test = false;
    SessRecord::LinkQuality p2s;
    p2s.delay_avg = c.p2s_delay;
    p2s.quality = c.p2s_cost;
    SessRecord::LinkQuality p2p;
    p2p.quality = c.p2p_cost;
    master->DecideLink(0, p2s, 0, p2p);
    EXPECT_EQ(!master->p2s_in_use, c.switches);
    EXPECT_EQ(direct->in_use(), c.switches);
    EXPECT_EQ(master->in_high_freq_test, c.tests);
  }
  // The test of the 150 ms case decides once the link is 10000 ms in use.
  SessRecord::LinkQuality p2s;
  p2s.delay_avg = 150;
  p2s.quality = 150;
  SessRecord::LinkQuality p2p;
  p2p.quality = 50;
  master->DecideLink(0, p2s, 0, p2p);
  ASSERT_TRUE(master->in_high_freq_test);
  master->on_link_ms = 9999;
  master->DecideLink(0, p2s, 0, p2p);
  EXPECT_TRUE(master->p2s_in_use);
  master->on_link_ms = 10000;
  master->DecideLink(0, p2s, 0, p2p);
  EXPECT_FALSE(master->in_high_freq_test);
  EXPECT_FALSE(master->p2s_in_use);
}

TEST_F(RelayDeliveryTest, ASlaveNeverTestsNorSwitchesOnItsOwn) {
  Start();
  Connect();
  SessData* slave = b.Session(a.id);
  ASSERT_EQ(slave->role, VELK_ROLE_SLAVE);
  ASSERT_EQ(b.p2p.size(), 1u);
  for (int i = 0; i < 10; ++i) slave->CompareAndSwitch(30000);
  EXPECT_TRUE(slave->p2s_in_use);
  EXPECT_FALSE(slave->in_high_freq_test);
  EXPECT_FALSE(b.p2p[0]->in_use());
  EXPECT_EQ(slave->switch_count, 0u);
}

// More reliable bytes than the transport's 8 MiB queue holds, handed to a
// connected session at once: what the queue refuses waits in the session
// and leaves as acknowledgements make room, so every package arrives once,
// whole and in order (the game was told each is on its way).
TEST_F(RelayDeliveryTest, ReliablePackagesPastTheTransportsQueueWaitAndArrive) {
  Start();
  Connect();
  constexpr int kPackages = 9;
  std::vector<std::string> sent;
  for (int i = 0; i < kPackages; ++i) {
    std::string package(1 << 20, static_cast<char>('a' + i));
    package.replace(0, 1, std::to_string(i));
    sent.push_back(package);
    a.Send(b.id, package, true, 7, 1);
  }
  EXPECT_FALSE(a.Session(b.id)->pending.empty());
  auto big_ones = [&] {
    std::vector<std::string> got;
    for (const Game::Package& p : b.game.packages) {
      if (p.type == 7) got.push_back(p.data);
    }
    return got;
  };
  for (int i = 0; i < 6000 && big_ones().size() < sent.size(); ++i) Step(10);
  const std::vector<std::string> got = big_ones();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(got[i] == sent[i]) << "package " << i << " is not the one sent";
  }
  EXPECT_TRUE(a.Session(b.id)->pending.empty());
}

// A reliable stream from A to B on the fast form, cut in the ways an outage
// cuts it.
class RelayStreamCutTest : public RelayPairTest {
 protected:
  void SetUp() override {
    Start();
    a.connections->set_offer_fast_form(true);
    b.connections->set_offer_fast_form(true);
    Connect();
  }
  // A sends `n` more reliable packages, each named by its number.
  void Send(int n) {
    for (int i = 0; i < n; ++i) {
      sent.push_back("m" + std::to_string(sent.size()));
      a.Send(b.id, sent.back());
    }
  }
  // A sends `n` that B hands up, while what B answers never reaches A.
  void SendUnacknowledged(int n) {
    Send(n);
    a.pumped = false;
    StepFor(200, 10);
    while (LoseNext(&a)) {
    }
    a.pumped = true;
  }
  // The stream as B's game got it.
  std::vector<std::string> Got() const {
    std::vector<std::string> got;
    for (const Game::Package& p : b.game.packages) {
      if (p.data[0] == 'm') got.push_back(p.data);
    }
    return got;
  }
  // `p`'s transport connection for its peer is replaced, as a fail-over
  // on its side replaces it.
  void Replace(Player* p) {
    SessData* session = p->Session(p == &a ? b.id : a.id);
    ASSERT_NE(session, nullptr);
    session->DestroyRtransAdapter();
    session->CreateRtransAdapter(session->local_id, session->peer_id);
  }

  std::vector<std::string> sent;
};

// B's connection for A is replaced after it handed up A's packages and
// before its acknowledgements reached A. A's connection lives on and sends
// them again, numbered for B's new one, which takes them as delivered:
// each reaches B's game once, in order, with what A sends after.
TEST_F(RelayStreamCutTest, TheReceiversReplacedConnectionDeliversOnce) {
  SendUnacknowledged(10);
  Replace(&b);
  Send(10);
  StepFor(3000, 10);
  EXPECT_EQ(Got(), sent);
  EXPECT_TRUE(a.game.exceptions.empty());
}

// A's connection is made anew at the same time: its stream is a new one,
// of which the mark of B's old connection drops nothing.
TEST_F(RelayStreamCutTest, AMarkDropsNothingOfAStreamMadeAnew) {
  SendUnacknowledged(10);
  Replace(&b);
  Replace(&a);
  Send(10);
  StepFor(3000, 10);
  EXPECT_EQ(Got(), sent);
}

// The cut takes B's acknowledgements of A's first packages, then B's side
// for 40 s while A sends more. A's transport finds B silent after 30 s and
// the session waits 30 s more: B, back within it, acknowledges what it had
// and takes what it had not, once and in order, and A's game hears of no
// failure, since nothing was lost.
TEST_F(RelayStreamCutTest, APeerBackWithinTheWaitLosesNothing) {
  SendUnacknowledged(5);
  b.pumped = false;
  Send(5);
  StepFor(40000, 100);
  ASSERT_NE(a.Session(b.id), nullptr);
  while (LoseNext(&b)) {
  }
  b.pumped = true;
  StepFor(5000, 10);
  EXPECT_EQ(Got(), sent);
  EXPECT_TRUE(a.game.exceptions.empty());
  ASSERT_NE(a.Session(b.id), nullptr);
  EXPECT_TRUE(a.Session(b.id)->connected());
}

// B gone for good: the session ends with its failure told 60 s after B was
// last heard, not before.
TEST_F(RelayStreamCutTest, APeerGoneForGoodEndsTheSessionAfterTheWait) {
  const uint64_t heard = now;
  SendUnacknowledged(5);
  b.pumped = false;
  Send(5);
  for (int i = 0; i < 800 && a.Session(b.id) != nullptr; ++i) Step(100);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_GE(now - heard, 60000u);
  EXPECT_LE(now - heard, 61000u);
  EXPECT_EQ(a.game.exceptions, (std::vector<std::string>{"1001>2002 kind 1"}));
}

// Ticked only when A's link says it is due, the session ends on the
// millisecond the wait runs out, not at some later timer's tick.
TEST_F(RelayStreamCutTest, TickedWhenDueTheWaitEndsOnTime) {
  SendUnacknowledged(5);
  b.pumped = false;
  Send(5);
  uint64_t silent_at = 0;
  uint64_t hold_ms = 0;
  for (int i = 0; i < 2000 && a.Session(b.id) != nullptr; ++i) {
    Step(std::max<uint64_t>(a.link->MsUntilDue(), 1));
    SessData* session = a.Session(b.id);
    if (silent_at == 0 && session != nullptr && session->silence_hold) {
      silent_at = now;
      hold_ms = session->adapter()->connection()->max_alive_interval();
    }
  }
  ASSERT_NE(silent_at, 0u);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(now - silent_at, hold_ms);
  EXPECT_EQ(a.game.exceptions, (std::vector<std::string>{"1001>2002 kind 1"}));
}

// 1 MB reliable and 1200-byte unreliable packages both ways through a node
// that drops 5 % and reorders: the reliable ones arrive whole and in order,
// the unreliable ones at most once.
TEST_F(RelayDeliveryTest, WholeTransfersSurviveALossyReorderingNode) {
  sandbox::RelayServerScript script;
  script.forward_impairment.drop_percent = 5;
  script.forward_impairment.reorder_percent = 5;
  script.forward_impairment.reorder_window = 4;
  script.forward_seed = 91;
  Start(script);
  // The handshake itself may lose a package: the master repeats it.
  a.Send(b.id, "hello");
  for (int i = 0; i < 400 && b.Session(a.id) == nullptr; ++i) Step(20);
  ASSERT_NE(b.Session(a.id), nullptr);
  ASSERT_TRUE(b.link->MakeConnectRsp(b.id, a.id));
  for (int i = 0; i < 400 && !a.Session(b.id)->connected(); ++i) Step(20);
  ASSERT_TRUE(a.Session(b.id)->connected());

  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>((i * 131) ^ (i >> 11));
  }
  constexpr int kSmall = 200;
  for (Player* from : {&a, &b}) {
    const uint64_t to = from == &a ? b.id : a.id;
    from->Send(to, big, true, 7, 1);
    for (int i = 0; i < kSmall; ++i) {
      std::string small(1200, static_cast<char>(i));
      small.replace(0, 4, std::to_string(1000 + i));
      from->Send(to, small, false, 8, 1);
      if (i % 20 == 0) Step(10);
    }
  }
  auto done = [&](const Player& p) {
    for (const Game::Package& got : p.game.packages) {
      if (got.type == 7) return true;
    }
    return false;
  };
  for (int i = 0; i < 6000 && !(done(a) && done(b)); ++i) Step(10);
  EXPECT_GT(standin.forward_counts(0).dropped, 0u);
  EXPECT_GT(standin.forward_counts(0).reordered, 0u);
  for (Player* p : {&a, &b}) {
    SCOPED_TRACE(p == &a ? "at A" : "at B");
    int big_count = 0;
    std::set<std::string> small_seen;
    for (const Game::Package& got : p->game.packages) {
      if (got.type == 7) {
        ++big_count;
        EXPECT_TRUE(got.data == big);
      } else if (got.type == 8) {
        EXPECT_EQ(got.data.size(), 1200u);
        EXPECT_TRUE(small_seen.insert(got.data.substr(0, 4)).second)
            << "delivered twice: " << got.data.substr(0, 4);
      }
    }
    EXPECT_EQ(big_count, 1);
    EXPECT_GT(small_seen.size(), kSmall / 2u);
  }
}

}  // namespace
}  // namespace velk::service::pair_test
