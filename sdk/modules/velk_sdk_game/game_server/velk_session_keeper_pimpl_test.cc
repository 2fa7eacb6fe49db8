/*
 * Drives the session keeper through its public wrapper against one backend shared by the tests,
 * and judges it by the events, the QoS records and the requests it leaves behind. The fixture
 * gives the keeper a credential of its own and puts a different user's into the channel-wide slot,
 * so a call that used the wrong one shows up. A TicketRig stands in for the library outside the
 * keeper: it collects events in order, and tests read them by index. Unless a test sets `async`,
 * the posted work is finished when the keeper's method returns, so results are read straight away;
 * the async tests hold a backend reply to stop a task midway.
 */
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper_pimpl.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/common/load_time.h"
#include "sdk/modules/velk_sdk_game/player/player_test_support.h"
#include "sdk/modules/velk_share/auth/base64.h"
#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {
namespace {

using testing::SessionNoticeMessage;
using testing::SharedBackend;
using testing::TicketRig;
using velk_event::AsyncAcquireGameServerSessionTicketResponse;
using velk_event::GameServerStartSessionWithPlayerResponse;

// The three ids differ from one another, so a server, game or player id put into the wrong field
// fails a comparison.
constexpr uint64_t kServer = 88;
constexpr uint64_t kGame = 7;
constexpr uint64_t kPlayer = 9;

std::string Text(const VelkString& s) {
  // Copies by length, so a zero byte inside the data stays part of the comparison.
  return std::string(s.c_str(), s.size());
}

// Who each recorded call of `method` came as, and the encrypted ticket it
// authenticated with.
struct CallCredential {
  uint64_t userid = 0;
  std::string ticket;
};
// Reads the credential from the request header, not from the keeper, so it shows what was really
// sent. Calls come back in the order the backend recorded them; a header that does not parse as a
// Credential is left out.
std::vector<CallCredential> CredentialsOfCalls(const std::string& method) {
  std::vector<CallCredential> used;
  for (const sandbox::RecordedRequest& request : SharedBackend()->Requests()) {
    if (request.path != "/rpc/velk." + method) continue;
    Credential credential;
    if (credential.ParseFromString(
            share::Base64Decode(request.Header("X-Velk-Credential")))) {
      used.push_back({credential.userid(), credential.encrypted_game_ticket()});
    }
  }
  return used;
}

// The tickets of the calls the server made as itself.
std::vector<std::string> ServerTicketsOfCalls(const std::string& method) {
  std::vector<std::string> tickets;
  for (const CallCredential& c : CredentialsOfCalls(method)) {
    if (c.userid == kServer) tickets.push_back(c.ticket);
  }
  return tickets;
}

// Waits up to 10 s until the server's call of `method` reached the backend.
bool WaitForServerCall(const std::string& method) {
  for (int i = 0; i < 2000; ++i) {
    if (!ServerTicketsOfCalls(method).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class SessionKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(SharedBackend(), nullptr);
    // The backend outlives a single test, so an answer bent by an earlier one has to be put back
    // first.
    SharedBackend()->SetSessionKeeperAnswer({});
    credential_ = SharedBackend()->IssueGameCredential(kServer, kGame);
    // The game server's own calls, through the wrapper it holds.
    auto pimpl = std::make_shared<VelkSessionKeeper::Pimpl>(rig_.outside);
    // Only a weak reference stays in the fixture. The strong one moves into the wrapper below, so
    // after the wrapper is gone `pimpl_` tells whether a task still holds the keeper.
    pimpl_ = pimpl;
    keeper_ = std::make_unique<VelkSessionKeeper>(std::move(pimpl));
    ASSERT_TRUE(keeper_->SetSession(kServer, kGame, 0));
    keeper_->SetGameServerInfo(sandbox::GameTicketSlotOf(credential_));
    // The channel's own credential is another user's: only the keeper's
    // record can make the server's calls go through as the server.
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        SharedBackend()->IssueGameCredential(kPlayer + 100, kGame)));
  }

  // A ticket the backend issued to the player.
  std::string PlayerTicket() {
    auto issued = SharedBackend()->IssueGameCredential(kPlayer, kGame);
    // The player's ticket comes from a second keeper with its own rig, so its event does not shift
    // the indexes in `rig_`. Its request does reach the shared backend, under kPlayer, which is
    // why the tests filter calls by kServer.
    TicketRig rig;
    auto other = std::make_shared<VelkSessionKeeper::Pimpl>(rig.outside);
    other->Init(kPlayer, kGame);
    other->SetGameServerInfo(sandbox::GameTicketSlotOf(issued));
    other->AsyncAcquireSessionTicket(VelkString(""));
    auto* event = rig.Event<AsyncAcquireGameServerSessionTicketResponse>(0);
    return event != nullptr ? Text(event->session_ticket.ticket) : "";
  }

  VelkSessionTicket AsTicket(const std::string& bytes) {
    VelkSessionTicket ticket;
    ticket.ticket.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return ticket;
  }

  TicketRig rig_;
  sandbox::IssuedGameCredential credential_;
  std::unique_ptr<VelkSessionKeeper> keeper_;
  std::weak_ptr<VelkSessionKeeper::Pimpl> pimpl_;
};

TEST_F(SessionKeeperTest, TicketsComeUnderTheServersOwnCredential) {
  // The exact ticket lists compared further down need a request record that starts empty.
  SharedBackend()->ClearRequests();
  ASSERT_EQ(keeper_->AsyncAcquireSessionTicket(VelkString("srv")), kSuccess);
  auto* acquired = rig_.Event<AsyncAcquireGameServerSessionTicketResponse>(0);
  ASSERT_NE(acquired, nullptr);
  EXPECT_EQ(rig_.ids[0], kVelkEventGameServerGetSessionTicket);
  EXPECT_EQ(acquired->result, kSuccess);
  EXPECT_EQ(acquired->velk_id.id, kServer);
  EXPECT_EQ(acquired->game_id.id, kGame);
  EXPECT_EQ(Text(acquired->user_data), "srv");
  // Has to be compared before PlayerTicket() below runs, because that makes the backend issue
  // another ticket and moves back() on.
  EXPECT_EQ(Text(acquired->session_ticket.ticket),
            SharedBackend()->IssuedSessionTickets().back());

  ASSERT_EQ(keeper_->AsyncStartSessionWithPlayer(AsTicket(PlayerTicket()),
                                                 kPlayer, VelkString("p")),
            kSuccess);
  // Index 1 is right although PlayerTicket() also produced an event: that one went to its own rig.
  auto* checked = rig_.Event<GameServerStartSessionWithPlayerResponse>(1);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(rig_.ids[1], kVelkEventGameServerAuthSessionTicket);
  EXPECT_EQ(checked->result, kSuccess);
  EXPECT_EQ(checked->velk_id.id, kServer);
  EXPECT_EQ(checked->remote_velk_id.id, kPlayer);
  EXPECT_EQ(Text(checked->user_data), "p");
  keeper_->TerminateSessionOfPlayer(kPlayer);
  keeper_->AbandonSessionTicket(acquired->session_ticket);

  // Every call of the keeper went as the server, with the load time.
  int keeper_calls = 0;
  for (const sandbox::DecodedCall& call : SharedBackend()->Calls()) {
    // Skips the call PlayerTicket() made as the player. What remains is one call each to get,
    // begin, end and cancel, hence the 4 below.
    if (call.userid != kServer) continue;
    ++keeper_calls;
    EXPECT_EQ(call.gameid, kGame) << call.method;
    GetAuthSessionTicketRequest get;
    CancelAuthTicketRequest cancel;
    if (call.method == "SessionKeeperServer.GetAuthSessionTicket") {
      ASSERT_TRUE(get.ParseFromString(call.body));
      EXPECT_EQ(get.start_time(), LibraryLoadTime());
      // The request must leave the scene unset, not merely set it to a default.
      EXPECT_FALSE(get.has_scene());
    } else if (call.method == "SessionKeeperServer.CancelAuthTicket") {
      ASSERT_TRUE(cancel.ParseFromString(call.body));
      EXPECT_EQ(cancel.start_time(), LibraryLoadTime());
    }
  }
  EXPECT_EQ(keeper_calls, 4);
  for (const char* method : {"SessionKeeperServer.GetAuthSessionTicket",
                             "SessionKeeperServer.BeginAuthSession",
                             "SessionKeeperServer.EndAuthSession",
                             "SessionKeeperServer.CancelAuthTicket"}) {
    // One entry per method, equal to the ticket issued in SetUp. A call that had taken the
    // channel's credential would carry user id 109 (kPlayer + 100), be filtered out and leave the
    // list empty.
    EXPECT_EQ(ServerTicketsOfCalls(method),
              std::vector<std::string>{credential_.encrypted_ticket})
        << method;
  }

  std::vector<qos::QosRecord> qos = rig_.Qos();
  // Four operations leave two records: the acquire, whose first value is 3, and the check of the
  // player, whose first value is 4. Ending and abandoning add none. The check also names the
  // player as text, "9".
  ASSERT_EQ(qos.size(), 2u);
  EXPECT_EQ(qos[0].qos_id, 9185);
  EXPECT_EQ(qos[0].int_values, (std::vector<int32_t>{3, 1, 0, 25, 0}));
  EXPECT_TRUE(qos[0].str_values.empty());
  EXPECT_EQ(qos[1].qos_id, 9185);
  EXPECT_EQ(qos[1].int_values, (std::vector<int32_t>{4, 1, 0, 25, 0}));
  EXPECT_EQ(qos[1].str_values, (std::vector<std::string>{"9"}));
}

TEST_F(SessionKeeperTest, ChecksSayWhyAndTrackOnlyThePlayerAsked) {
  // Fetched once, while the backend still gives its plain answer, and then used by all three
  // cases.
  const std::string ticket = PlayerTicket();
  // The order of the rows matters: the refused check must leave the player untracked, and the two
  // good ones add up to the two acceptances that the part after the loop takes away again.
  struct Case {
    const char* what;
    bool other_velkid;
    VelkResult result;
    size_t notice_events;
  } kCases[] = {
      {"vouching for another", true, kErrorSessionTicketAuthFailed, 0},
      {"sound", false, kSuccess, 1},
      {"sound again", false, kSuccess, 1},
  };
  for (const Case& c : kCases) {
    sandbox::SessionKeeperAnswer bend;
    bend.other_velkid = c.other_velkid;
    SharedBackend()->SetSessionKeeperAnswer(bend);
    // The count before an operation is also the index of the next event, so it serves both to find
    // that event and to count new ones.
    size_t before = rig_.EventCount();
    keeper_->AsyncStartSessionWithPlayer(AsTicket(ticket), kPlayer,
                                         VelkString(""));
    auto* event = rig_.Event<GameServerStartSessionWithPlayerResponse>(before);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.result) << c.what;
    before = rig_.EventCount();
    // The notice is the probe for tracking: it gives no event after the refused check and exactly
    // one after a good check, even when the player has been accepted twice.
    rig_.Pump(PlatformPipeIdOf(kGame), SessionNoticeMessage(kGame, kPlayer, 2));
    ASSERT_EQ(rig_.EventCount() - before, c.notice_events) << c.what;
    if (c.notice_events == 0) continue;
    auto* notice = rig_.Event<GameServerStartSessionWithPlayerResponse>(before);
    EXPECT_EQ(notice->result, kErrorSessionTicketAuthTicketAbandoned);
    EXPECT_EQ(notice->velk_id.id, kServer);
    EXPECT_EQ(notice->remote_velk_id.id, kPlayer);
    EXPECT_EQ(Text(notice->user_data), "");
  }
  SharedBackend()->SetSessionKeeperAnswer({});
  // Accepted twice: one end leaves one acceptance.
  keeper_->TerminateSessionOfPlayer(kPlayer);
  size_t before = rig_.EventCount();
  rig_.Pump(PlatformPipeIdOf(kGame), SessionNoticeMessage(kGame, kPlayer, 1));
  EXPECT_EQ(rig_.EventCount() - before, 1u);
  // The second end takes the count from 1 to 0, so the same notice now passes without an event.
  keeper_->TerminateSessionOfPlayer(kPlayer);
  before = rig_.EventCount();
  rig_.Pump(PlatformPipeIdOf(kGame), SessionNoticeMessage(kGame, kPlayer, 1));
  EXPECT_EQ(rig_.EventCount() - before, 0u);
}

TEST_F(SessionKeeperTest, ARenewalReachesTheNextCallNotTheWaitingOne) {
  const std::string ticket = PlayerTicket();
  // The task must leave this thread, since its reply is held until this thread releases it.
  rig_.async = true;
  SharedBackend()->ClearRequests();
  // Set only after PlayerTicket() has finished; its own request would otherwise be the next one
  // held, with nobody left to release it.
  SharedBackend()->HoldNextSessionKeeperReply();
  keeper_->AsyncStartSessionWithPlayer(AsTicket(ticket), kPlayer,
                                       VelkString("first"));
  // The call is at the backend, waiting for its reply: renew now.
  ASSERT_TRUE(WaitForServerCall("SessionKeeperServer.BeginAuthSession"));
  auto renewed = SharedBackend()->IssueGameCredential(kServer, kGame);
  // Also shows that the waiting task does not hold the keeper's lock: if it did, this call would
  // block and the release below would never be reached.
  keeper_->SetGameServerInfo(sandbox::GameTicketSlotOf(renewed));
  SharedBackend()->ReleaseHeldReply();
  ASSERT_TRUE(rig_.WaitForEvents(1));
  keeper_->AsyncStartSessionWithPlayer(AsTicket(ticket), kPlayer,
                                       VelkString("second"));
  ASSERT_TRUE(rig_.WaitForEvents(2));
  std::vector<std::string> used =
      ServerTicketsOfCalls("SessionKeeperServer.BeginAuthSession");
  ASSERT_EQ(used.size(), 2u);
  // The first call keeps the ticket it copied before the renewal, and still succeeds; the second
  // picks up the new record.
  EXPECT_EQ(used[0], credential_.encrypted_ticket);
  EXPECT_EQ(used[1], renewed.encrypted_ticket);
  EXPECT_EQ(rig_.Event<GameServerStartSessionWithPlayerResponse>(0)->result,
            kSuccess);
}

TEST_F(SessionKeeperTest, APendingTaskOutlivesItsServer) {
  rig_.async = true;
  SharedBackend()->ClearRequests();
  SharedBackend()->HoldNextSessionKeeperReply();
  keeper_->AsyncAcquireSessionTicket(VelkString("late"));
  ASSERT_TRUE(WaitForServerCall("SessionKeeperServer.GetAuthSessionTicket"));
  // Waiting for the request first makes sure the task has already copied its session. Closing
  // earlier would test a task that had not started its work.
  keeper_->Uninit();
  keeper_.reset();
  // The wrapper is destroyed, so the pending task is what keeps the object alive. This must be
  // checked before the reply is released, as the task may then finish and let go.
  EXPECT_FALSE(pimpl_.expired());
  SharedBackend()->ReleaseHeldReply();
  ASSERT_TRUE(rig_.WaitForEvents(1));
  EXPECT_EQ(rig_.Event<AsyncAcquireGameServerSessionTicketResponse>(0)->result,
            kSuccess);
  EXPECT_EQ(Text(rig_.Event<AsyncAcquireGameServerSessionTicketResponse>(0)
                     ->user_data),
            "late");
}

TEST_F(SessionKeeperTest, AfterUninitNoNoticeArrives) {
  keeper_->AsyncStartSessionWithPlayer(AsTicket(PlayerTicket()), kPlayer,
                                       VelkString(""));
  // Makes sure the player was accepted; without that, the silence after Uninit would prove
  // nothing.
  ASSERT_EQ(rig_.Event<GameServerStartSessionWithPlayerResponse>(0)->result,
            kSuccess);
  keeper_->Uninit();
  size_t before = rig_.EventCount();
  rig_.Pump(PlatformPipeIdOf(kGame), SessionNoticeMessage(kGame, kPlayer, 1));
  EXPECT_EQ(rig_.EventCount(), before);
}

TEST_F(SessionKeeperTest, BeforeInitNothingIsAsked) {
  // This keeper never gets SetSession, and its own rig starts with no events or records, so the
  // zero checks below concern it alone.
  TicketRig rig;
  VelkSessionKeeper fresh_keeper(
      std::make_shared<VelkSessionKeeper::Pimpl>(rig.outside));
  VelkSessionKeeper* fresh = &fresh_keeper;
  size_t calls = SharedBackend()->Calls().size();
  EXPECT_EQ(fresh->AsyncAcquireSessionTicket(VelkString("")),
            kErrorInvalidParam);
  EXPECT_EQ(fresh->AsyncStartSessionWithPlayer(VelkSessionTicket{}, 0,
                                               VelkString("")),
            kErrorInvalidParam);
  // These two return nothing, so the unchanged event, QoS and call counts are the evidence that
  // they did nothing.
  fresh->TerminateSessionOfPlayer(kPlayer);
  fresh->AbandonSessionTicket(VelkSessionTicket{});
  EXPECT_EQ(rig.EventCount(), 0u);
  EXPECT_TRUE(rig.Qos().empty());
  EXPECT_EQ(SharedBackend()->Calls().size(), calls);
}

TEST_F(SessionKeeperTest, AFailedTicketRequestKeepsTheCallersData) {
  sandbox::SessionKeeperAnswer bend;
  bend.ticket_too_long = true;
  SharedBackend()->SetSessionKeeperAnswer(bend);
  keeper_->AsyncAcquireSessionTicket(VelkString("mine"));
  // Can be reset at once because the task has already run inside the call above and received the
  // bent answer.
  SharedBackend()->SetSessionKeeperAnswer({});
  auto* event = rig_.Event<AsyncAcquireGameServerSessionTicketResponse>(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kErrorSessionTicketGetTicketFailed);
  EXPECT_EQ(Text(event->user_data), "mine");
  EXPECT_EQ(event->session_ticket.ticket.size(), 0u);
  // The second value is 2 here, where the successful acquire in the first test gave 1.
  EXPECT_EQ(rig_.Qos().back().int_values,
            (std::vector<int32_t>{3, 2, 0, 25, 0}));
}

}  // namespace
}  // namespace velk
