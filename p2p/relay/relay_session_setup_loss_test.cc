// Two players' set-up through the stand-in relay node when exactly one of
// its packages is lost one way: the login, the connect request and its
// answer, the first game data, the address report, the append of a further
// id. Each loss is asked again or sent again by the side that waits, so the
// first packages still cross both ways within a few of the path's retry
// intervals, and each side still tries the direct link. The relay clock is
// the test's and only the links' ticks step it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "relay_client_comm.pb.h"

namespace velk::service::pair_test {
namespace {

constexpr uint64_t kA = 1001;  // the ids the pair's players log in with
constexpr uint64_t kB = 2002;
constexpr uint64_t kBFurther = 2003;  // an id B's link appends to its login

enum class Lost { kNothing, kRequest, kAnswer, kClientMessage };

struct SetUpLoss {
  const char* name;
  Lost lost;
  uint32_t kind;   // the request's command or the client message's kind
  uint64_t of;     // whose package
  bool both_send;  // both games send first; else B's once it connected
  // B's side is kBFurther, which A's game sends to once it is activated.
  bool further = false;
};

void PrintTo(const SetUpLoss& row, std::ostream* out) { *out << row.name; }

class RelaySetUpLossTest : public RelayPairTest,
                           public ::testing::WithParamInterface<SetUpLoss> {};

TEST_P(RelaySetUpLossTest,
       FirstPackagesCrossBothWaysWithinTwoConnectIntervals) {
  const SetUpLoss& row = GetParam();
  sandbox::RelayServerScript script;
  script.loss_user = row.of;
  switch (row.lost) {
    case Lost::kNothing:
      break;
    case Lost::kRequest:
      script.lost_requests[row.kind] = 1;
      break;
    case Lost::kAnswer:
      script.lost_answers[row.kind] = 1;
      break;
    case Lost::kClientMessage:
      script.lost_client_messages[row.kind] = 1;
      break;
  }
  const uint64_t begin = now;
  Start(script);
  ASSERT_EQ(a.id, kA);
  ASSERT_EQ(b.id, kB);
  const uint64_t b_id = row.further ? kBFurther : kB;
  if (row.further) {
    b.link->id_mgr()->AddVelkId(kBFurther);
    for (int i = 0;
         i < 1000 && !b.link->id_mgr()->IsActivated(kBFurther, nullptr); ++i) {
      Step(20);
    }
  }
  auto b_sends = [&] {
    PendingPackage package;
    package.data = "from b";
    package.reliable = true;
    package.message_type = 3;
    package.message_flag = 1;
    b.sessions->RequestToSendPackage(b_id, a.id, std::move(package));
  };
  a.Send(b_id, "from a");
  bool b_sent = row.both_send;
  if (b_sent) b_sends();
  bool accepted = false;
  while (now - begin < 30000 &&
         (a.game.packages.empty() || b.game.packages.empty())) {
    Step(20);
    // B's game accepts what it is asked, and sends once it is connected.
    if (!accepted && !b.game.requests.empty()) {
      accepted = true;
      b.link->MakeConnectRsp(b_id, a.id);
      Drain();
    }
    SessData* b_session = b.sessions->GetSessData(b_id, a.id);
    if (!b_sent && b_session != nullptr && b_session->connected()) {
      b_sent = true;
      b_sends();
    }
  }
  EXPECT_EQ(standin.losses_left(0), 0u) << "the row lost nothing";
  EXPECT_LE(now - begin, 2 * uint64_t{config.p2s_connect_request_inter});
  ASSERT_EQ(a.game.packages.size(), 1u);
  ASSERT_EQ(b.game.packages.size(), 1u);
  EXPECT_EQ(a.game.packages[0].data, "from b");
  EXPECT_EQ(b.game.packages[0].data, "from a");
  EXPECT_EQ(b.game.packages[0].local, b_id);
  EXPECT_TRUE(a.game.exceptions.empty());
  EXPECT_TRUE(b.game.exceptions.empty());
  // Each side's address report crosses too, and each tries the direct link.
  const uint64_t first_data = now;
  while (now - first_data < 2000 && (a.p2p.empty() || b.p2p.empty())) {
    Step(20);
  }
  // (A repeated handshake reports the address again, and the direct link
  // starts over.)
  ASSERT_EQ(a.p2p.size(), 1u);
  ASSERT_EQ(b.p2p.size(), 1u);
  EXPECT_GE(a.p2p[0]->starts, 1);
  EXPECT_GE(b.p2p[0]->starts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EachPackage, RelaySetUpLossTest,
    ::testing::Values(SetUpLoss{"nothing", Lost::kNothing, 0, 0, false},
                      SetUpLoss{"a_login", Lost::kRequest,
                                RELAY_CMD_USER_LOGIN_REQ, kA, false},
                      SetUpLoss{"a_login_answer", Lost::kAnswer,
                                RELAY_CMD_USER_LOGIN_REQ, kA, false},
                      SetUpLoss{"b_login_answer", Lost::kAnswer,
                                RELAY_CMD_USER_LOGIN_REQ, kB, false},
                      SetUpLoss{"a_connect_request", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_REQ, kA, false},
                      SetUpLoss{"b_connect_answer", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_RSP, kB, false},
                      SetUpLoss{"a_first_data", Lost::kClientMessage,
                                VELK_CLIENT_MSG_GAMEDATA, kA, false},
                      SetUpLoss{"b_first_data", Lost::kClientMessage,
                                VELK_CLIENT_MSG_GAMEDATA, kB, false},
                      SetUpLoss{"a_address_report", Lost::kClientMessage,
                                VELK_CLIENT_MSG_ADDR_CHANGED, kA, false},
                      SetUpLoss{"b_further_append", Lost::kRequest,
                                RELAY_CMD_APPEND_USERS_REQ, kB, false, true},
                      SetUpLoss{"b_further_append_answer", Lost::kAnswer,
                                RELAY_CMD_APPEND_USERS_REQ, kB, false, true},
                      SetUpLoss{
                          "b_further_connect_answer", Lost::kClientMessage,
                          VELK_CLIENT_MSG_CONNECT_RSP, kBFurther, false, true},
                      SetUpLoss{"both_send_a_request", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_REQ, kA, true},
                      SetUpLoss{"both_send_b_request", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_REQ, kB, true},
                      SetUpLoss{"both_send_a_answer", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_RSP, kA, true},
                      SetUpLoss{"both_send_b_answer", Lost::kClientMessage,
                                VELK_CLIENT_MSG_CONNECT_RSP, kB, true},
                      SetUpLoss{"both_send_a_first_data", Lost::kClientMessage,
                                VELK_CLIENT_MSG_GAMEDATA, kA, true}),
    [](const ::testing::TestParamInfo<SetUpLoss>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace velk::service::pair_test
