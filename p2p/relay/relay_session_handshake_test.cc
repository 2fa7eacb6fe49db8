// Two players' relay sessions through the stand-in relay node: the connect
// handshake, what the game is asked and told, and how sessions end. The
// relay clock is the test's and only the links' ticks step it.
#include <gtest/gtest.h>

#include <string>

#include "p2p/relay/relay_data_reader_test_support.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace velk::service::pair_test {
namespace {

using Strings = std::vector<std::string>;

class RelayHandshakeTest : public RelayPairTest {};

TEST_F(RelayHandshakeTest, OneRequestThenTheAcceptedQueueArrivesInOrder) {
  Start();
  a.Send(b.id, "first");
  a.Send(b.id, "second");
  Drain();
  EXPECT_EQ(Count(a.id, b.id, VELK_CLIENT_MSG_CONNECT_REQ), 1u);
  EXPECT_EQ(b.game.requests, Strings{"2002>1001 flag 1"});
  // Nothing connects before B's game accepts, however long it waits.
  StepFor(4000, 100);
  EXPECT_EQ(Count(b.id, a.id, VELK_CLIENT_MSG_CONNECT_REQ), 0u);
  EXPECT_FALSE(b.Session(a.id)->connected());
  EXPECT_TRUE(b.game.packages.empty());

  ASSERT_TRUE(b.link->MakeConnectRsp(b.id, a.id));
  Drain();
  Step(20);
  ASSERT_EQ(b.game.packages.size(), 2u);
  EXPECT_EQ(b.game.packages[0].data, "first");
  EXPECT_EQ(b.game.packages[1].data, "second");
  EXPECT_EQ(b.game.packages[0].peer, a.id);
  EXPECT_EQ(b.game.packages[0].local, b.id);
  // Each side's address report crossed once and was taken.
  EXPECT_EQ(Count(a.id, b.id, VELK_CLIENT_MSG_ADDR_CHANGED), 1u);
  EXPECT_EQ(Count(b.id, a.id, VELK_CLIENT_MSG_ADDR_CHANGED), 1u);
  EXPECT_EQ(a.Session(b.id)->peer_key, b.Session(a.id)->own_key);
  EXPECT_EQ(b.Session(a.id)->peer_key, a.Session(b.id)->own_key);
  EXPECT_EQ(a.Session(b.id)->peer_node_id, 1u);
  // The master's identity holds on both sides.
  EXPECT_EQ(b.Session(a.id)->role, VELK_ROLE_SLAVE);
  EXPECT_EQ(b.Session(a.id)->sess_key, a.Session(b.id)->sess_key);
  EXPECT_EQ(b.Session(a.id)->token, a.Session(b.id)->token);
  EXPECT_TRUE(a.game.exceptions.empty());
}

TEST_F(RelayHandshakeTest, SimultaneousRequestsConnectOnce) {
  Start();
  a.Send(b.id, "from a");
  b.Send(a.id, "from b");
  Drain();
  Step(20);
  ASSERT_TRUE(a.Session(b.id)->connected());
  ASSERT_TRUE(b.Session(a.id)->connected());
  EXPECT_TRUE(a.game.requests.empty());
  EXPECT_TRUE(b.game.requests.empty());
  ASSERT_EQ(a.game.packages.size(), 1u);
  ASSERT_EQ(b.game.packages.size(), 1u);
  EXPECT_EQ(a.game.packages[0].data, "from b");
  EXPECT_EQ(b.game.packages[0].data, "from a");
  // One side is the master, and both hold its key and token.
  EXPECT_NE(a.Session(b.id)->role, b.Session(a.id)->role);
  EXPECT_EQ(a.Session(b.id)->sess_key, b.Session(a.id)->sess_key);
  EXPECT_EQ(a.Session(b.id)->token, b.Session(a.id)->token);
  EXPECT_EQ(qos.HasConnection(a.id, b.id), true);
}

// Both send at once; the master's request and its answer to the slave are
// lost on the way, its address report is not. The slave takes the master's
// key and token from the report and, still connecting, asks again with
// them: the master takes that request as the session's own and answers
// it, and both connect once, without a failure or a second ask. The master
// once took the request for another session (kind 6) and made a new slave
// of itself whose answer the peer refused, again at every request.
TEST_F(RelayHandshakeTest, ARequestWithTheMastersKeyFromItsSlaveConnects) {
  Start();
  a.Send(b.id, "from a");
  b.Send(a.id, "from b");
  const bool a_masters = a.Session(b.id)->sess_key > b.Session(a.id)->sess_key;
  Player& m = a_masters ? a : b;
  Player& s = a_masters ? b : a;
  ASSERT_TRUE(LoseNext(&s));  // the master's request
  s.pumped = false;
  Drain();  // the master hears the slave's request
  ASSERT_TRUE(m.Session(s.id)->connected());
  ASSERT_TRUE(LoseNext(&s));  // the master's answer
  s.pumped = true;
  StepFor(100, 20);  // the report leaves at the master's tick
  ASSERT_TRUE(s.Session(m.id)->connecting());
  ASSERT_EQ(s.Session(m.id)->sess_key, m.Session(s.id)->sess_key);
  StepFor(2500, 100);
  EXPECT_TRUE(m.game.exceptions.empty());
  EXPECT_TRUE(s.game.exceptions.empty());
  EXPECT_TRUE(m.game.requests.empty());
  EXPECT_TRUE(s.game.requests.empty());
  ASSERT_TRUE(s.Session(m.id)->connected());
  ASSERT_TRUE(m.Session(s.id)->connected());
  EXPECT_EQ(s.Session(m.id)->token, m.Session(s.id)->token);
  ASSERT_EQ(m.game.packages.size(), 1u);
  ASSERT_EQ(s.game.packages.size(), 1u);
  EXPECT_EQ(m.game.packages[0].data, a_masters ? "from b" : "from a");
  EXPECT_EQ(s.game.packages[0].data, a_masters ? "from a" : "from b");
}

// What a connect request of A's, pushed by the node, does to B.
RelayClientMessage Request(const std::string& sess_key,
                           const std::string& peer_key, bool with_token) {
  RelayClientMessage message;
  message.set_cmd(VELK_CLIENT_MSG_CONNECT_REQ);
  RelayClientConnInfo* info = message.mutable_conn_req();
  info->set_message_flag(101);
  RelayPeerInfo* peer = info->mutable_peer_info();
  peer->set_master_id(1001);
  if (with_token) peer->set_token(77);
  peer->set_sess_key(sess_key);
  peer->set_peer_key(peer_key);
  return message;
}

TEST_F(RelayHandshakeTest, AnotherKeyOnACompletedSessionMakesANewSlave) {
  Start();
  Connect();
  const std::string old_key = b.Session(a.id)->own_key;
  Inject(a.id, b.id, Request("ZZZZ-OTHER", "ZZZZ-OTHER", true));
  EXPECT_EQ(b.game.exceptions, Strings{"2002>1001 kind 6"});
  EXPECT_EQ(b.game.requests,
            (Strings{"2002>1001 flag 1", "2002>1001 flag 101"}));
  SessData* fresh = b.Session(a.id);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->connecting());
  EXPECT_EQ(fresh->role, VELK_ROLE_SLAVE);
  EXPECT_EQ(fresh->sub_state, SESS_SUBSTATE_ACQUIRE_PERM);
  EXPECT_EQ(fresh->sess_key, "ZZZZ-OTHER");
  EXPECT_NE(fresh->own_key, old_key);
  EXPECT_EQ(EndCodes(), std::vector<int32_t>{1});
}

TEST_F(RelayHandshakeTest, RequestsWithoutKeysOrTokenMakeNothing) {
  Start();
  Inject(a.id, b.id, Request("KEY", "", true));
  Inject(a.id, b.id, Request("", "KEY", true));
  Inject(a.id, b.id, Request("KEY", "KEY", false));
  EXPECT_EQ(b.Session(a.id), nullptr);
  EXPECT_TRUE(b.game.requests.empty());
}

TEST_F(RelayHandshakeTest, ADeniedRequestEndsTheSessionWithKindFour) {
  Start();
  a.Send(b.id, "x");
  Drain();
  RelayClientMessage denial;
  denial.set_cmd(VELK_CLIENT_MSG_CONNECT_RSP);
  denial.mutable_conn_rsp()->set_is_accept(false);
  Inject(b.id, a.id, denial);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(a.game.exceptions, Strings{"1001>2002 kind 4"});
  EXPECT_EQ(EndCodes(), std::vector<int32_t>{2});
}

TEST_F(RelayHandshakeTest, RouteExceptionsEndOnlyConnectingSessions) {
  Start();
  // The node answers data for a player it does not know with code 100; the
  // session ends when the route of its last request failed too.
  a.Send(3003, "to nobody");
  Drain();
  ASSERT_NE(a.Session(3003), nullptr);
  EXPECT_TRUE(a.game.exceptions.empty());
  for (int i = 0; i < 300 && a.Session(3003) != nullptr; ++i) Step(100);
  EXPECT_EQ(a.Session(3003), nullptr);
  EXPECT_EQ(Count(a.id, 3003, VELK_CLIENT_MSG_CONNECT_REQ), 10u);
  EXPECT_EQ(a.game.exceptions, Strings{"1001>3003 kind 2"});
  ASSERT_EQ(reports.Of(kQosP2spConnectionId).size(), 1u);
  EXPECT_EQ(reports.Of(kQosP2spConnectionId)[0].int_values[0], 4);
  EXPECT_EQ(reports.Of(kQosP2spConnectionId)[0].int_values[1], 100);

  Connect();
  ASSERT_TRUE(standin.SendExceptionNotice(0, a.id, b.id, 1, 100));
  // A code of 0 leaves a connecting session alone too.
  a.Send(3004, "again");
  ASSERT_TRUE(standin.SendExceptionNotice(0, a.id, 3004, 1, 0));
  Drain();
  EXPECT_TRUE(a.Session(b.id)->connected());
  // 3004's own route failure leaves it waiting for its next request.
  EXPECT_EQ(a.game.exceptions.size(), 1u);
  EXPECT_NE(a.Session(3004), nullptr);
}

TEST_F(RelayHandshakeTest, APeerThatLogsInAfterTheFirstRequestIsReached) {
  Start();
  // B is not on the node yet: both players started at once and A's login
  // came first.
  b.link->Stop();
  Drain();
  a.Send(b.id, "early");
  a.Send(b.id, "second");
  Drain();
  ASSERT_NE(a.Session(b.id), nullptr);
  EXPECT_TRUE(a.game.exceptions.empty());

  Make(&b);
  ASSERT_TRUE(b.link->Start(node, 0x0100007F));
  for (int i = 0; i < 100 && !LoggedIn(b); ++i) Drain();
  ASSERT_TRUE(LoggedIn(b));
  // A's next request reaches B.
  for (int i = 0; i < 40 && b.game.requests.empty(); ++i) Step(100);
  EXPECT_EQ(b.game.requests, Strings{"2002>1001 flag 1"});
  ASSERT_TRUE(b.link->MakeConnectRsp(b.id, a.id));
  Drain();
  Step(20);
  ASSERT_EQ(b.game.packages.size(), 2u);
  EXPECT_EQ(b.game.packages[0].data, "early");
  EXPECT_EQ(b.game.packages[1].data, "second");
  EXPECT_TRUE(a.game.exceptions.empty());
}

TEST_F(RelayHandshakeTest, OnlyALogoutQuitEndsThePeersSessions) {
  Start();
  Connect();
  ASSERT_TRUE(standin.SendQuitNotice(0, a.id, {b.id}, 2));
  Drain();
  EXPECT_NE(a.Session(b.id), nullptr);
  ASSERT_TRUE(standin.SendQuitNotice(0, a.id, {b.id}, 1));
  Drain();
  EXPECT_EQ(a.Session(b.id), nullptr);
  // The game hears the end as it hears the peer's own destroy notice,
  // which a lossy link may have lost.
  EXPECT_EQ(a.game.exceptions, Strings{"1001>2002 kind 5"});
  ASSERT_EQ(reports.Of(kQosP2spConnectionId).size(), 1u);
  EXPECT_EQ(reports.Of(kQosP2spConnectionId)[0].int_values[0], 7);
  EXPECT_EQ(reports.Of(kQosP2spConnectionId)[0].int_values[1], 1);
  EXPECT_EQ(forgotten,
            (std::vector<std::pair<uint64_t, uint64_t>>{{a.id, b.id}}));
}

TEST_F(RelayHandshakeTest, TheGamesCloseTellsThePeerKindFive) {
  Start();
  Connect();
  a.link->CloseClientSession(a.id, b.id);
  Drain();
  const auto notices = ClientMessages(a.id, b.id, VELK_CLIENT_MSG_DISCONN);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["disconn_flag"].asInt(), 1);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(b.Session(a.id), nullptr);
  EXPECT_TRUE(a.game.exceptions.empty());
  EXPECT_EQ(b.game.exceptions, Strings{"2002>1001 kind 5"});
  EXPECT_EQ(EndCodes(), (std::vector<int32_t>{3, 6}));
  // The relay's later word that A logged out finds no session: heard once.
  ASSERT_TRUE(standin.SendQuitNotice(0, b.id, {a.id}, 1));
  Drain();
  EXPECT_EQ(b.game.exceptions, Strings{"2002>1001 kind 5"});
}

struct DisconnCase {
  const char* name;
  bool with_key;
  bool right_token;
  uint32_t flag;
  bool ends;
  Strings exceptions;
  int32_t code;
};

const DisconnCase kDisconnCases[] = {
    {"HaltWithKeyIsSilent", true, true, 2, true, {}, 6},
    {"DestroyWithKey", true, true, 1, true, {"2002>1001 kind 5"}, 6},
    {"DestroyWithoutKey", false, true, 1, true, {"2002>1001 kind 5"}, 5},
    {"HaltWithoutKey", false, true, 2, false, {}, 0},
    {"WrongToken", true, false, 1, false, {}, 0},
    {"WrongTokenWithoutKey", false, false, 1, false, {}, 0},
};

class RelayDisconnTest : public RelayPairTest,
                         public ::testing::WithParamInterface<DisconnCase> {};

TEST_P(RelayDisconnTest, NoticesEndByFlagKeyAndToken) {
  const DisconnCase& c = GetParam();
  Start();
  Connect();
  RelayClientMessage notice;
  notice.set_cmd(VELK_CLIENT_MSG_DISCONN);
  RelayClientDisconnInfo* info = notice.mutable_disconn();
  if (c.with_key) info->set_sess_key(b.Session(a.id)->sess_key);
  info->set_token(b.Session(a.id)->token + (c.right_token ? 0 : 1));
  info->set_flag(c.flag);
  Inject(a.id, b.id, notice);
  EXPECT_EQ(b.Session(a.id) == nullptr, c.ends);
  EXPECT_EQ(b.game.exceptions, c.exceptions);
  if (c.ends) {
    EXPECT_EQ(EndCodes(), std::vector<int32_t>{c.code});
  } else {
    EXPECT_TRUE(EndCodes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayDisconnTest,
                         ::testing::ValuesIn(kDisconnCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(RelayHandshakeTest,
       GameDataForAnUnknownSessionIsAnsweredWithADisconnect) {
  Start();
  RelayClientMessage data;
  data.set_cmd(VELK_CLIENT_MSG_GAMEDATA);
  data.set_token(4242);
  Inject(a.id, b.id, data, "bytes");
  const auto answers = ClientMessages(b.id, a.id, VELK_CLIENT_MSG_DISCONN);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["disconn_flag"].asInt(), 1);
  EXPECT_EQ(answers[0]["disconn_token"].asUInt(), 4242u);
  EXPECT_EQ(answers[0]["disconn_key"].asString(), "");
  EXPECT_EQ(b.Session(a.id), nullptr);
  // A, which has no session either, takes the answer quietly.
  EXPECT_TRUE(a.game.exceptions.empty());
}

// The node's data packages are read in place in the shape the links write
// and decoded in full in any other: a heartbeat is answered either way.
TEST_F(RelayHandshakeTest, HeartbeatsInAnyFieldOrderAreAnswered) {
  using namespace wire_test;  // NOLINT: the byte builders of the cases
  Start();
  Connect();
  const Bytes from = Sub(2, Key(a.id, kGame));
  const Bytes to = Sub(3, Key(b.id, kGame));
  const Bytes command = Num(1, VELK_CLIENT_MSG_HEARTBEAT_REQ);
  const Bytes token = Num(2, b.Session(a.id)->token);
  const struct {
    const char* name;
    Bytes body;
    Bytes message;
  } cases[] = {
      {"as the links write them", Num(1, 0) + from + to, command + token},
      {"users in the other order", Num(1, 0) + to + from, command + token},
      {"token before command", Num(1, 0) + from + to, token + command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t answered = Count(b.id, a.id, VELK_CLIENT_MSG_HEARTBEAT_RSP);
    RelayPkgHead head;
    head.cmd = RELAY_CMD_DATA_PKG;
    head.body_len = static_cast<uint16_t>(c.body.size());
    head.ext_len = static_cast<uint16_t>(c.message.size());
    head.pkg_len = kRelayPkgHeadLen + head.body_len + head.ext_len;
    std::string datagram(kRelayPkgHeadLen, '\0');
    ASSERT_EQ(head.Pack(reinterpret_cast<uint8_t*>(datagram.data())),
              static_cast<int>(kRelayPkgHeadLen));
    datagram += c.body + c.message;
    b.link->HandlePackageRecveied(
        reinterpret_cast<const uint8_t*>(datagram.data()),
        static_cast<uint32_t>(datagram.size()), __builtin_bswap32(node.ip),
        __builtin_bswap16(node.port));
    Drain();
    EXPECT_EQ(Count(b.id, a.id, VELK_CLIENT_MSG_HEARTBEAT_RSP), answered + 1);
  }
}

TEST_F(RelayHandshakeTest, PackagesForAnIdNotActivatedAreDropped) {
  Start();
  // From the node's own address, for a local id this link never activated.
  RelayDataPkg body;
  body.set_token(0);
  body.mutable_from_user()->set_user_id(a.id);
  body.mutable_from_user()->set_game_id(kGame);
  body.mutable_to_user()->set_user_id(5005);
  body.mutable_to_user()->set_game_id(kGame);
  const std::string ext = Request("KEY-A", "KEY-A", true).SerializeAsString();
  uint8_t out[2048];
  const int n = DoPackPkgEx(RELAY_CMD_DATA_PKG, body, ext.data(),
                            static_cast<uint16_t>(ext.size()), nullptr, 0, out,
                            sizeof out);
  ASSERT_GT(n, 0);
  b.link->HandlePackageRecveied(out, static_cast<uint32_t>(n),
                                __builtin_bswap32(node.ip),
                                __builtin_bswap16(node.port));
  EXPECT_TRUE(b.sessions->sessions().empty());
  EXPECT_TRUE(b.game.requests.empty());
}

TEST_F(RelayHandshakeTest, AMastersRequestsRepeatTenTimesThenKindOne) {
  Start();
  b.pumped = false;  // B never reads: nobody answers
  a.Send(b.id, "x");
  Drain();
  std::vector<uint64_t> sent_at = {now};
  for (int i = 0; i < 300 && a.Session(b.id) != nullptr; ++i) {
    const size_t before = Count(a.id, b.id, VELK_CLIENT_MSG_CONNECT_REQ);
    Step(100);
    if (Count(a.id, b.id, VELK_CLIENT_MSG_CONNECT_REQ) > before) {
      sent_at.push_back(now);
    }
  }
  ASSERT_EQ(sent_at.size(), 10u);
  for (size_t i = 1; i < sent_at.size(); ++i) {
    EXPECT_EQ(sent_at[i] - sent_at[i - 1], 2000u) << i;
  }
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(a.game.exceptions, Strings{"1001>2002 kind 1"});
}

TEST_F(RelayHandshakeTest, AMasterGivesUpAlsoWhenItsPackagesAgedOut) {
  config.unreliable_data_pkg_retain_time = 1000;
  Start();
  b.pumped = false;
  a.Send(b.id, "x", false);
  Drain();
  StepFor(1100, 100);
  ASSERT_NE(a.Session(b.id), nullptr);
  EXPECT_TRUE(a.Session(b.id)->pending.empty());
  StepFor(20000, 100);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(a.game.exceptions, Strings{"1001>2002 kind 1"});
}

TEST_F(RelayHandshakeTest, ASlaveWaitingForItsGameGoesWhenAMasterWould) {
  Start();
  a.pumped = false;
  a.Send(b.id, "x");
  Drain();
  ASSERT_NE(b.Session(a.id), nullptr);
  StepFor(19900, 100);
  EXPECT_NE(b.Session(a.id), nullptr);
  Step(100);
  EXPECT_EQ(b.Session(a.id), nullptr);
  EXPECT_EQ(Count(b.id, a.id, VELK_CLIENT_MSG_CONNECT_REQ), 0u);
  EXPECT_EQ(b.game.exceptions, Strings{"2002>1001 kind 1"});
}

TEST_F(RelayHandshakeTest, StoppingTheLinkSendsOneDestroyPerSession) {
  Start();
  Connect();
  a.link->Stop();
  Drain();
  const auto notices = ClientMessages(a.id, b.id, VELK_CLIENT_MSG_DISCONN);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["disconn_flag"].asInt(), 1);
  EXPECT_TRUE(a.sessions->sessions().empty());
  EXPECT_EQ(EndCodes().front(), 8);
}

// The transport finds the peer silent after its bound, and the session
// waits as long again for the peer to acknowledge what waits.
TEST_F(RelayHandshakeTest, ASilentPeerEndsTheSessionAfterTheTransportsTick) {
  config.rtrans_internal_keep_alive_ms = 1000;  // taken as 5000
  Start();
  Connect();
  b.pumped = false;
  a.Send(b.id, "unanswered");
  StepFor(9000, 100);
  EXPECT_NE(a.Session(b.id), nullptr);
  StepFor(2000, 100);
  EXPECT_EQ(a.Session(b.id), nullptr);
  EXPECT_EQ(a.game.exceptions, Strings{"1001>2002 kind 1"});
  EXPECT_EQ(EndCodes(), std::vector<int32_t>{4});
}

// After a move to another relay server six revive heartbeats follow, 500 ms
// apart, when the peer does not answer them.
TEST_F(RelayHandshakeTest, ARelayLoginBringsSixReviveHeartbeats) {
  SessRecordTuning quiet;
  quiet.heartbeat_in_use = 1000000;  // no heartbeats of the record's own
  quiet.heartbeat_in_spare = 1000000;
  InstallSessRecordTuning([quiet] { return quiet; });
  Start();
  Connect();
  StepFor(1000, 100);  // the first heartbeat of a new session is over
  b.pumped = false;
  const size_t before = Count(a.id, b.id, VELK_CLIENT_MSG_HEARTBEAT_REQ);
  a.sessions->OnRelayLogin();
  std::vector<uint64_t> sent_at;
  for (int i = 0; i < 50; ++i) {
    const size_t seen = Count(a.id, b.id, VELK_CLIENT_MSG_HEARTBEAT_REQ);
    Step(100);
    if (Count(a.id, b.id, VELK_CLIENT_MSG_HEARTBEAT_REQ) > seen) {
      sent_at.push_back(now);
    }
  }
  InstallSessRecordTuning(nullptr);
  EXPECT_EQ(Count(a.id, b.id, VELK_CLIENT_MSG_HEARTBEAT_REQ), before + 6);
  ASSERT_EQ(sent_at.size(), 6u);
  for (size_t i = 1; i < sent_at.size(); ++i) {
    EXPECT_EQ(sent_at[i] - sent_at[i - 1], 500u) << i;
  }
}

}  // namespace
}  // namespace velk::service::pair_test
