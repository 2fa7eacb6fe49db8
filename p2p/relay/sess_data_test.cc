// The relay session's own rules and its transport adapter, without a relay
// server: identity and roles from the peer's information, the check of a
// connect request, the master's link decision, the ageing of waiting
// packages; the adapter's liveness threshold, its refusals and the ids it
// passes on.
#include "p2p/relay/sess_data.h"

#include <gtest/gtest.h>

#include <string>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/p2sp_rtrans_adapter.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "relay_client_comm.pb.h"
#include "sdk/common/log_lines_test_support.h"

namespace velk::service {
namespace {

// All tests drive time by hand: `now` is the clock behind the manager, the quality context and the
// connections alike. A test that lets time pass must move `now` and hand the same span to
// OnUpdate, or timestamps and elapsed times drift apart.
class SessionRig : public ::testing::Test {
 protected:
  SessionRig()
      : config(""),
        connections([this] { return static_cast<uint32_t>(now); }),
        mgr(nullptr, TestRelaySessionEnv([this] { return now; }, &config, &qos,
                                         &connections)) {}
  // The session always belongs to local id 7. A second call for the same peer replaces the earlier
  // session, so pointers from before must not be used again; tests needing two sessions at once
  // pass different peers.
  SessData* Make(uint32_t role, uint32_t sub_state = SESS_SUBSTATE_APPROVED,
                 uint64_t peer = 8) {
    return mgr.CreateSession(7, peer, 1, sub_state, role);
  }
  // A token or peer key that was not asked for stays unset in the message, while the session key
  // is set even when empty. Tests can therefore tell an absent token from a present one.
  static RelayPeerInfo Info(const std::string& sess_key, bool token,
                            const std::string& peer_key = "") {
    RelayPeerInfo info;
    info.set_master_id(8);
    if (token) info.set_token(4444);
    info.set_sess_key(sess_key);
    if (!peer_key.empty()) info.set_peer_key(peer_key);
    return info;
  }

  // Declared first because the clock functions given to the members below read it.
  uint64_t now = 100000;
  VelkConfig config;
  RelayQosContext qos{[this] { return now; }};
  rtrans::ConnectionMgr connections;
  // Declared last, hence destroyed first: the manager holds pointers to the configuration, the
  // quality context and the connections, which must still exist while it ends its sessions.
  NatRelaySessMgr mgr;
};

using RelaySessDataTest = SessionRig;

// The comparison ignores case, and only a side that becomes or is made slave by the peer's key
// takes over the peer's session key and token. Equal keys decide nothing, so the role from before
// stays.
TEST_F(RelaySessDataTest, TheGreaterSessionKeyIsTheMaster) {
  struct Case {
    const char* name;
    const char* own;
    const char* theirs;
    bool token;
    bool force_slave;
    uint32_t role_before;
    uint32_t role_after;
    bool takes_theirs;
  } kCases[] = {
      {"equal keys keep the role", "AAAA", "aaaa", true, false, VELK_ROLE_SLAVE,
       VELK_ROLE_SLAVE, false},
      {"equal keys keep the master", "AAAA", "AAAA", true, false,
       VELK_ROLE_MASTER, VELK_ROLE_MASTER, false},
      {"greater peer key: slave", "AAAA", "BBBB", true, false, VELK_ROLE_MASTER,
       VELK_ROLE_SLAVE, true},
      {"smaller peer key: master", "BBBB", "AAAA", true, false, VELK_ROLE_SLAVE,
       VELK_ROLE_MASTER, false},
      {"empty key with a token sorts first", "AAAA", "", true, false,
       VELK_ROLE_SLAVE, VELK_ROLE_MASTER, false},
      {"forced slave", "BBBB", "", true, true, VELK_ROLE_MASTER,
       VELK_ROLE_SLAVE, true},
      {"key without token is formal", "AAAA", "BBBB", false, false,
       VELK_ROLE_MASTER, VELK_ROLE_SLAVE, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessData* s = Make(c.role_before);
    // Only `sess_key` is overwritten; `own_key` keeps its generated value, so the expected roles
    // follow from the session key alone.
    s->sess_key = c.own;
    const std::string own_key = s->own_key;
    const uint32_t token = s->token;
    ASSERT_TRUE(
        s->UpdatePeerInfo(Info(c.theirs, c.token, "PEER"), c.force_slave));
    EXPECT_EQ(s->role, c.role_after);
    EXPECT_EQ(s->sess_key, c.takes_theirs ? c.theirs : c.own);
    // Three outcomes: a session that takes the peer's key also takes its token 4444, or 0 when the
    // peer sent none, as in the last case; otherwise the token noted before the update remains.
    EXPECT_EQ(s->token, c.takes_theirs ? (c.token ? 4444u : 0u) : token);
    EXPECT_EQ(s->own_key, own_key);
    // The peer's key is learnt in every case, whichever side ends up master.
    EXPECT_EQ(s->peer_key, "PEER");
  }
}

// Information with neither a session key nor a token is refused before anything is stored, which
// the still empty `peer_key` shows. One of the two is enough to be accepted.
TEST_F(RelaySessDataTest, InformalOrForeignInfoChangesNothing) {
  SessData* s = Make(VELK_ROLE_MASTER);
  EXPECT_FALSE(s->UpdatePeerInfo(Info("", false, "PEER"), false));
  EXPECT_TRUE(s->peer_key.empty());
  // This accepted update fixes the peer's key as "peer"; the checks after it are measured against
  // that.
  ASSERT_TRUE(s->UpdatePeerInfo(Info("", true, "peer"), false));
  // Another key of the peer's is another incarnation; its case is not.
  EXPECT_FALSE(s->UpdatePeerInfo(Info("ZZZZ", true, "OTHER"), false));
  // The role shows that the refusal comes before the key comparison, which could otherwise have
  // let "ZZZZ" turn this master into a slave.
  EXPECT_EQ(s->role, VELK_ROLE_MASTER);
  EXPECT_TRUE(s->UpdatePeerInfo(Info("", true, "PEER"), false));
}

// The key under test travels in the request's `sess_key`, since Info is called without a peer key
// here. It is compared, ignoring case, with the `peer_key` the session knows; while none is known,
// any key passes.
TEST_F(RelaySessDataTest, ConnectRequestsMustNameTheKnownPeerKey) {
  SessData* s = Make(VELK_ROLE_MASTER);
  EXPECT_TRUE(s->ValidateConnectReq(Info("ANY", true)));  // none known yet
  s->peer_key = "Peer-Key";
  EXPECT_TRUE(s->ValidateConnectReq(Info("PEER-KEY", true)));
  EXPECT_FALSE(s->ValidateConnectReq(Info("OTHER", true)));
}

TEST_F(RelaySessDataTest, NewSessionsHaveTheirOwnUpperCaseKeysAndTokens) {
  SessData* first = Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, 8);
  // Another peer than the first, since a second session for peer 8 would replace `first` and leave
  // its pointer dangling.
  SessData* second = Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, 9);
  EXPECT_EQ(first->own_key.size(), 36u);
  // A new session starts out with its own key as session key; the two part only when it takes the
  // peer's.
  EXPECT_EQ(first->own_key, first->sess_key);
  for (char c : first->own_key) EXPECT_FALSE(c >= 'a' && c <= 'z');
  EXPECT_NE(first->own_key, second->own_key);
  EXPECT_NE(first->token, second->token);
  EXPECT_TRUE(first->connecting());
  EXPECT_EQ(first->upload_lost, kLossNoValue);
}

// Ages add up from the spans given to OnUpdate. Unreliable packages go at 29999 + 1 = 30000 ms,
// reliable ones at 30000 + 89999 + 1 = 120000 ms, in both cases on reaching the limit and not one
// millisecond later.
TEST_F(RelaySessDataTest, PendingPackagesGoExactlyAtTheirRetainTime) {
  SessData* s = Make(VELK_ROLE_MASTER);
  s->pending.push_back({0, "reliable", true, 1, 1});
  s->pending.push_back({0, "unreliable", false, 1, 1});
  s->pending.push_back({0, "reliable too", true, 1, 1});
  s->OnUpdate(29999);
  EXPECT_EQ(s->pending.size(), 3u);
  s->OnUpdate(1);
  ASSERT_EQ(s->pending.size(), 2u);
  // The package dropped stood between the two others, so this also checks that removal keeps the
  // order of the rest.
  EXPECT_EQ(s->pending[0].data, "reliable");
  EXPECT_EQ(s->pending[1].data, "reliable too");
  s->OnUpdate(89999);
  EXPECT_EQ(s->pending.size(), 2u);
  s->OnUpdate(1);
  EXPECT_TRUE(s->pending.empty());
}

// For a slave the request is ignored without an error. For a master, starting the test sets its
// elapsed time back to zero, and a link may be switched only once it has been in use for 10000 ms;
// 9999 is still too early.
TEST_F(RelaySessDataTest, OnlyAMasterRunsTheHighFrequencyTest) {
  SessData* slave = Make(VELK_ROLE_SLAVE);
  slave->SetHighFreqTest(true);
  EXPECT_FALSE(slave->in_high_freq_test);
  SessData* master = Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, 9);
  master->high_freq_test_ms = 500;
  master->SetHighFreqTest(true);
  EXPECT_TRUE(master->in_high_freq_test);
  EXPECT_EQ(master->high_freq_test_ms, 0u);
  master->on_link_ms = 9999;
  EXPECT_FALSE(master->CanSwitchLink());
  master->on_link_ms = 10000;
  EXPECT_TRUE(master->CanSwitchLink());
}

TEST_F(RelaySessDataTest, TheSessionQualityJoinsBothDirectionsLosses) {
  SessData* s = Make(VELK_ROLE_MASTER);
  // The outputs start at values other than the expected ones, so an output that GatherQosStats
  // left untouched would fail the test.
  uint16_t avg = 1;
  uint16_t amp = 1;
  uint32_t loss = 1;
  uint64_t since = 0;
  uint32_t node = 1;
  s->peer_node_id = 6;
  s->last_recv_time = now - 250;
  s->GatherQosStats(&avg, &amp, &loss, &since, &node);
  EXPECT_EQ(avg, 0u);
  EXPECT_EQ(amp, 0u);
  // A fresh session holds kLossNoValue internally; the caller gets 0 and never sees that marker.
  EXPECT_EQ(loss, 0u);  // no judged window yet
  // The time since the last receipt is computed from the clock: `now` minus a receipt 250 ms
  // earlier.
  EXPECT_EQ(since, 250u);
  EXPECT_EQ(node, 6u);
}

using RelaySessMgrTest = SessionRig;

// Each update serves three masters and the next begins with the last one served: 10, 11, 12, then
// 12, 13, 14, then 14 and round to 10 and 11. The third list reads 10, 11, 14 only because the
// results are collected in ascending order.
TEST_F(RelaySessMgrTest, HeartbeatTurnsGoRoundFiveMasters) {
  for (uint64_t peer = 10; peer < 15; ++peer) {
    Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, peer);
    ASSERT_TRUE(mgr.OnSessionConnected(7, peer));
  }
  const std::vector<std::vector<uint64_t>> kRounds = {
      {10, 11, 12}, {12, 13, 14}, {10, 11, 14}};
  for (const auto& want : kRounds) {
    for (uint64_t peer = 10; peer < 15; ++peer) {
      // Zero makes a revive heartbeat due for every session again, so a negative count after the
      // update marks exactly those served in this round.
      mgr.GetSessData(7, peer)->revive_count = 0;
    }
    now += 20;
    mgr.OnUpdate(20);
    std::vector<uint64_t> served;
    for (uint64_t peer = 10; peer < 15; ++peer) {
      // A turn spends the revive heartbeat that was due.
      if (mgr.GetSessData(7, peer)->revive_count < 0) served.push_back(peer);
    }
    EXPECT_EQ(served, want);
  }
}

// Peer 8 stays idle throughout and still exists at 150000 + 149999 = 299999 ms; it goes with the
// first session tick after that. Peer 9 sends once halfway, and sending without receiving is
// enough to keep it.
TEST_F(RelaySessMgrTest, ASessionIsObsoleteOnlyWhenIdleBothWays) {
  ScopedQosRecorder reports;
  Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, 8);
  Make(VELK_ROLE_MASTER, SESS_SUBSTATE_APPROVED, 9);
  ASSERT_TRUE(mgr.OnSessionConnected(7, 8));
  ASSERT_TRUE(mgr.OnSessionConnected(7, 9));
  now += 150000;
  mgr.OnUpdate(150000);
  mgr.GetSessData(7, 9)->OnSend(10);  // one direction only
  now += 149999;
  mgr.OnUpdate(149999);
  EXPECT_NE(mgr.GetSessData(7, 8), nullptr);
  // The last millisecond counts at the sessions' next tick.
  now += 1;
  mgr.OnUpdate(1);
  EXPECT_NE(mgr.GetSessData(7, 8), nullptr);
  // Together with the single millisecond before, this completes exactly one session tick, at which
  // idle sessions are looked at again.
  now += NatRelaySessMgr::kSessionTickMs - 1;
  mgr.OnUpdate(NatRelaySessMgr::kSessionTickMs - 1);
  EXPECT_EQ(mgr.GetSessData(7, 8), nullptr);
  EXPECT_NE(mgr.GetSessData(7, 9), nullptr);
  const std::vector<QosItem> ends = reports.Of(kQosP2spConnectionId);
  ASSERT_EQ(ends.size(), 1u);
  // The first value of the report tells how the session ended: 4 for idleness here, 7 after a
  // peer's quit in the test further down.
  EXPECT_EQ(ends[0].int_values[0], 4);
}

// Four packages of 1000 bytes over 2000 ms give 2 packages and 2000 bytes per second. Link traffic
// shows up in `p2s_all`, game traffic in `p2s_bus`, where 600 bytes received become 300 per
// second.
TEST_F(RelaySessMgrTest, TrafficRatesPerSecondAndNoneTwiceInASecond) {
  SessData* s = Make(VELK_ROLE_MASTER);
  ASSERT_TRUE(mgr.OnSessionConnected(7, 8));
  mgr.SetCommInfoStart(now);
  for (int i = 0; i < 4; ++i) s->p2s_record.OnLinkSent(1000);
  s->p2s_record.OnGameReceived(600);
  now += 2000;
  RelayClientCommInfo info;
  ASSERT_TRUE(mgr.FillCommInfo(&info));
  EXPECT_EQ(info.p2s_all().send_pkgs_per_sec(), 2u);
  EXPECT_EQ(info.p2s_all().send_bytes_per_sec(), 2000u);
  EXPECT_EQ(info.p2s_bus().recv_bytes_per_sec(), 300u);
  EXPECT_EQ(info.user_count(), 1u);
  EXPECT_EQ(info.p2s_conn_count(), 1u);
  EXPECT_EQ(info.p2p_conn_count(), 0u);
  for (int i = 0; i < 4; ++i) s->p2s_record.OnLinkSent(1000);
  // Less than a second after the last report: the rates are filled in as zero, not left unset, and
  // the traffic counted so far is given up. The report a second later therefore shows nothing of
  // these four packages.
  now += 900;
  RelayClientCommInfo again;
  ASSERT_TRUE(mgr.FillCommInfo(&again));
  EXPECT_EQ(again.p2s_all().send_pkgs_per_sec(), 0u);
  EXPECT_TRUE(again.p2p_bus().has_recv_pkgs_per_sec());
  now += 1000;
  ASSERT_TRUE(mgr.FillCommInfo(&again));
  EXPECT_EQ(again.p2s_all().send_pkgs_per_sec(), 0u);  // those were lost
  EXPECT_FALSE(mgr.FillCommInfo(nullptr));
}

// Both sessions with peer 8 end, whatever their local id, and the one with peer 10 stays.
TEST_F(RelaySessMgrTest, APeersQuitEndsItsSessionsOfEveryLocalId) {
  ScopedQosRecorder reports;
  mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  mgr.CreateSession(9, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  mgr.CreateSession(7, 10, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  ASSERT_TRUE(mgr.DestroySessionByPeer(8, 1));
  EXPECT_EQ(mgr.GetSessData(7, 8), nullptr);
  EXPECT_EQ(mgr.GetSessData(9, 8), nullptr);
  EXPECT_NE(mgr.GetSessData(7, 10), nullptr);
  const std::vector<QosItem> ends = reports.Of(kQosP2spConnectionId);
  ASSERT_EQ(ends.size(), 2u);
  for (const QosItem& end : ends) {
    // This 7 is the way the session ended and not a local id, as the session of local id 9 reports
    // it too.
    EXPECT_EQ(end.int_values[0], 7);
    EXPECT_EQ(end.int_values[1], 1);
  }
}

// The map holds one session per pair, so the old one is ended along with its transport connection.
// The new one has no adapter until OnSessionConnected is called for it and starts out connecting,
// whatever state its predecessor had reached.
TEST_F(RelaySessMgrTest, ANewSessionOverALiveOneEndsItsAdapter) {
  Make(VELK_ROLE_MASTER);
  ASSERT_TRUE(mgr.OnSessionConnected(7, 8));
  EXPECT_EQ(connections.connection_count(), 1u);
  SessData* fresh = Make(VELK_ROLE_SLAVE, SESS_SUBSTATE_ACQUIRE_PERM);
  EXPECT_EQ(connections.connection_count(), 0u);
  EXPECT_EQ(fresh->adapter(), nullptr);
  EXPECT_TRUE(fresh->connecting());
  EXPECT_EQ(mgr.sessions().size(), 1u);
}

// The adapter against a recording server link.
class P2spRtransAdapterTest : public ::testing::Test {
 protected:
  P2spRtransAdapterTest()
      : connections([this] { return static_cast<uint32_t>(now); }) {}
  uint64_t now = 5000;
  rtrans::ConnectionMgr connections;
  // Keeps each call as a line of text in `calls`, which the tests compare; its count shows whether
  // a package left at all.
  RecordingRelayServerMgr link;
};

// Settings below 5000 ms are raised to it and larger ones are kept: 1000 becomes 5000, while 30000
// stays.
TEST_F(P2spRtransAdapterTest, TheLivenessThresholdIsAtLeastFiveSeconds) {
  struct Case {
    uint32_t setting;
    uint32_t threshold;
  } kCases[] = {{1000, 5000}, {5000, 5000}, {30000, 30000}};
  for (const Case& c : kCases) {
    P2spRtransAdapter adapter(&link, &connections, 9);
    ASSERT_TRUE(adapter.Start(7, 8, c.setting));
    EXPECT_EQ(adapter.connection()->max_alive_interval(), c.threshold)
        << c.setting;
  }
  // Each adapter went out of scope at the end of its round and took its connection off the
  // manager, without a call to Stop.
  EXPECT_EQ(connections.connection_count(), 0u);
}

// The two adapters are not wired together: each has its own recording link, and delivery at the
// receiver is triggered by hand through RecvToApp.
TEST_F(P2spRtransAdapterTest, PackagesLeaveForThePairAndComeBackPeerFirst) {
  P2spRtransAdapter sender(&link, &connections, 9);
  RecordingRelayServerMgr far_link;
  P2spRtransAdapter receiver(&far_link, &connections, 9);
  ASSERT_TRUE(sender.Start(7, 8, 30000));
  ASSERT_TRUE(receiver.Start(8, 7, 30000));
  sender.AppSend(reinterpret_cast<const uint8_t*>("hi"), 2, false, 5, 1);
  ASSERT_EQ(link.calls.size(), 1u);
  // Only the start of the line is compared, which leaves the size that follows it open.
  EXPECT_EQ(link.calls[0].rfind("to peer 7>8 flag 1 size ", 0), 0u);
  sender.AppSend(reinterpret_cast<const uint8_t*>("again"), 5, false, 5, 101);
  EXPECT_EQ(link.calls.size(), 2u);
  // An unreliable package above 1200 bytes is refused.
  std::string big(1201, 'x');
  // At 1201 bytes it is one over the limit, and the unchanged call count is the sign of refusal,
  // since AppSend reports nothing here.
  sender.AppSend(reinterpret_cast<const uint8_t*>(big.data()), 1201, false, 5,
                 1);
  EXPECT_EQ(link.calls.size(), 2u);
  // RecvToApp names the peer first, as RecvFromPeer takes it.
  EXPECT_TRUE(
      receiver.RecvToApp(1, 0, 5, 1, reinterpret_cast<const uint8_t*>("x"), 1));
  ASSERT_EQ(far_link.calls.size(), 1u);
  // The receiver was started as local 8 with peer 7, hence 7 before 8.
  EXPECT_EQ(far_link.calls[0], "from peer 7>8 type 5 flag 1:x");
}

// Stop may be called twice. It drops the connection and takes it off the manager; later sends end
// in a log line and later receipts return false, without reaching the link.
TEST_F(P2spRtransAdapterTest, AfterStopNothingIsSentOrTaken) {
  velk::testing::ExpectLogLinesOfFreshProcess(
      0,
      [this] {
        P2spRtransAdapter adapter(&link, &connections, 9);
        ASSERT_TRUE(adapter.Start(7, 8, 30000));
        adapter.Stop();
        adapter.Stop();
        EXPECT_EQ(adapter.connection(), nullptr);
        EXPECT_EQ(connections.connection_count(), 0u);
        adapter.AppSend(reinterpret_cast<const uint8_t*>("hi"), 2, true, 5, 1);
        EXPECT_FALSE(
            adapter.OnNetRecieved(reinterpret_cast<const uint8_t*>("hi"), 2));
        EXPECT_TRUE(link.calls.empty());
      },
      [](const std::string& text) {
        EXPECT_NE(text.find("P2spRtransAdapter::AppSend, conn is null"),
                  std::string::npos);
      });
}

// The two directions differ without a link: NetSend reports failure, whereas RecvToApp counts the
// package as taken although nobody receives it.
TEST_F(P2spRtransAdapterTest, WithoutALinkNothingLeavesAndDeliveryIsQuiet) {
  P2spRtransAdapter adapter(nullptr, &connections, 9);
  ASSERT_TRUE(adapter.Start(7, 8, 30000));
  EXPECT_FALSE(
      adapter.NetSend(reinterpret_cast<const uint8_t*>("x"), 1, false, 5, 1));
  EXPECT_TRUE(
      adapter.RecvToApp(1, 1, 5, 1, reinterpret_cast<const uint8_t*>("x"), 1));
}

}  // namespace
}  // namespace velk::service
