/*
 * Drives the player through its public calls and checks what comes out: return codes, fired
 * events, QoS records and the calls that reach a sandbox backend. A call's return value says only
 * whether a task was posted; the outcome is in the event, which is read straight after the call
 * without a wait. The signed-in ids, the credential slot, the platform state and the backend are
 * shared by the whole process, so set-up resets most of them and tests put back what else they
 * bend. Signing in as someone else changes who every player object here acts for. Whether a ticket
 * counts as accepted is seen by sending a notice and counting the events.
 */
#include "sdk/modules/velk_sdk_game/player/velk_player_pimpl.h"

#include <google/protobuf/stubs/strutil.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk_game/player/player_test_support.h"
#include "sdk/public/velk_friends_types.h"
#include "sdk/public/velk_player_events.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"

namespace velk {
namespace {

using testing::SessionNoticeMessage;
using testing::SharedBackend;
using testing::TicketRig;
using velk_event::AcquireSessionTicketResponse;
using velk_event::GetAuthenticateURLResult;
using velk_event::QueryPlayerBannedStatus;
using velk_event::StartSessionWithPlayerResponse;

// The three ids differ so that a swapped user, game or peer shows up in an event, an address or a
// QoS string.
constexpr uint64_t kVelk = 5;
constexpr uint64_t kGame = 7;
constexpr uint64_t kPeer = 9;
constexpr int32_t kSessionStart = 1700000123;

// Built from the length, so a ticket with a NUL inside comes out whole. The underlying array also
// counts the closing NUL, which size() leaves out.
std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

// The game signed in as `velk_id`: its ids in the store and a credential of
// the backend in the channel.
void SignIn(uint64_t velk_id) {
  // The ids and the credential have to change together. With only the credential changed, the
  // backend refuses the authenticate request with 9006, as a test below shows.
  CommonInfo& info = CommonInfo::Instance();
  info.SetLongValue(common_info_key::kGameId, kGame);
  info.SetLongValue(common_info_key::kVelkId, velk_id);
  info.SetIntValue(common_info_key::kLaunchTime, kSessionStart);
  share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
      SharedBackend()->IssueGameCredential(velk_id, kGame)));
}

class PlayerTest : public ::testing::Test {
 protected:
  // SignIn comes before Init because Init sets the player's game id. A fatal failure in here keeps
  // the test body from running with a half-built player.
  void SetUp() override {
    ASSERT_NE(SharedBackend(), nullptr);
    VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
    SharedBackend()->SetSessionKeeperAnswer({});
    SignIn(kVelk);
    // Pimpl derives from enable_shared_from_this, so it has to be owned by a shared_ptr before it
    // can hand out references to itself.
    player_ = std::make_shared<VelkPlayer::Pimpl>(rig_.outside);
    ASSERT_TRUE(player_->Init());
  }
  // Runs even when an assertion ended the test early, so an offline state set by one test does not
  // stay behind in the process.
  void TearDown() override {
    VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
  }

  // A ticket the backend issued to `owner`; the player is signed in as
  // `kVelk` again afterwards.
  VelkSessionTicket TicketOf(uint64_t owner) {
    // The owner gets a rig of its own, so its event and QoS record do not disturb the counts a
    // test takes from `rig_`. Without an event the result is an empty ticket, which a later check
    // then shows as a failure.
    SignIn(owner);
    TicketRig rig;
    auto other = std::make_shared<VelkPlayer::Pimpl>(rig.outside);
    other->Init();
    EXPECT_EQ(other->AsyncAcquireSessionTicket(VelkString("")), kSuccess);
    SignIn(kVelk);
    auto* event = rig.Event<AcquireSessionTicketResponse>(0);
    return event != nullptr ? event->session_ticket : VelkSessionTicket{};
  }

  // Checks `owner`'s ticket and answers the 13002 result.
  VelkResult Check(const VelkSessionTicket& ticket, uint64_t owner) {
    // Events are numbered from 0, so the count taken before the call is the index of the event the
    // call fires. With 2 events already there, the answer is event 2. The -1 stands for no event
    // at all.
    size_t before = rig_.EventCount();
    EXPECT_EQ(player_->AsyncStartSessionWithPlayer(ticket, owner,
                                                   VelkString("check")),
              kSuccess);
    auto* event = rig_.Event<StartSessionWithPlayerResponse>(before);
    return event != nullptr ? event->result : static_cast<VelkResult>(-1);
  }

  // How many events a 115 notice about `player` fires.
  size_t NoticeEvents(uint64_t player, int msg_id = 1) {
    // A notice leaves the acceptance in place, so this can be asked again and again about the same
    // player without changing the answer.
    size_t before = rig_.EventCount();
    rig_.Pump(PlatformPipeIdOf(kGame),
              SessionNoticeMessage(kGame, player, msg_id));
    return rig_.EventCount() - before;
  }

  // Declared before `player_` and therefore destroyed after it: the player is built from this
  // rig's `outside` and must not outlive it.
  TicketRig rig_;
  std::shared_ptr<VelkPlayer::Pimpl> player_;
};

// The store cannot forget a text once set, so the absent case comes first.
TEST_F(PlayerTest, TextsCopyOutWithTheirNulAndAbsentOnesLeaveTheCaller) {
  // The preset text tells a call that left the string alone from one that emptied it.
  VelkString path("kept");
  VelkString name("kept");
  EXPECT_EQ(player_->GetPlayerDataPath(&path), kFailure);
  EXPECT_EQ(player_->GetPlayerName(&name), kFailure);
  EXPECT_EQ(Text(path), "kept");
  EXPECT_EQ(Text(name), "kept");
  EXPECT_EQ(player_->GetPlayerDataPath(nullptr), kErrorInvalidParam);
  EXPECT_EQ(player_->GetPlayerName(nullptr), kErrorInvalidParam);

  // The path goes in as UTF-16 and comes out as UTF-8, where each accented letter takes two bytes.
  // The text is 6 + 7 + 5 = 18 bytes long, so the array holds 19 with the closing NUL.
  CommonInfo::Instance().SetWStringValue(common_info_key::kUserDataPath,
                                         u"/home/\u00e9l\u00e8ve/data");
  CommonInfo::Instance().SetStringValue(common_info_key::kNickName, "Rin");
  ASSERT_EQ(player_->GetPlayerDataPath(&path), kSuccess);
  EXPECT_EQ(Text(path), "/home/\xc3\xa9l\xc3\xa8ve/data");
  EXPECT_EQ(path.VelkArray<char>::size(), Text(path).size() + 1);
  ASSERT_EQ(player_->GetPlayerName(&name), kSuccess);
  EXPECT_EQ(Text(name), "Rin");
  EXPECT_EQ(player_->GetVelkID().id, kVelk);
}

// The rows run in order on one player and build on each other. With no notice yet the player
// counts as logged in; notice 1 keeps or restores that, and 2 and 3 end it. The fifth row has
// notice 1 but an offline platform, and offline wins.
TEST_F(PlayerTest, LoginStateFollowsTheNoticesUnlessOffline) {
  struct Case {
    int notice;  // -1: none yet
    int32_t system_state;
    bool logged_in;
  } kCases[] = {
      {-1, kPlatformStateOnline, true},  {2, kPlatformStateOnline, false},
      {1, kPlatformStateOnline, true},   {3, kPlatformStateOnline, false},
      {1, kPlatformStateOffline, false}, {1, kPlatformStateOnline, true},
  };
  for (const Case& c : kCases) {
    if (c.notice >= 0) player_->UpdatePlatformState(c.notice);
    VelkSDKGlobal::Instance().SetPlatformSystemState(c.system_state);
    EXPECT_EQ(player_->AlreadyLoggedIn(), c.logged_in)
        << "notice " << c.notice << ", state " << c.system_state;
  }
}

TEST_F(PlayerTest, RateIsFullUntilSet) {
  EXPECT_FLOAT_EQ(player_->GetRateOfGameRevenue(), 1.0f);
  player_->SetRateOfGameRevenue(0.5f);
  EXPECT_FLOAT_EQ(player_->GetRateOfGameRevenue(), 0.5f);
}

TEST_F(PlayerTest, MetadataAnswersByExactKeyWithTheLatestValue) {
  VelkArray<VelkKeyValue> first;
  first.push_back({VelkString("velk_open_id"), VelkString("open-1")});
  first.push_back({VelkString("velk_app_id"), VelkString("")});
  EXPECT_EQ(player_->SetPlayerMetadata(first), kSuccess);
  // Names only one of the two keys. The table below still finds `velk_app_id` stored as empty, so
  // a later set replaces the values it names and does not drop the others.
  VelkArray<VelkKeyValue> again;
  again.push_back({VelkString("velk_open_id"), VelkString("open-2")});
  EXPECT_EQ(player_->SetPlayerMetadata(again), kSuccess);

  struct Case {
    const char* key;
    VelkResult result;
    const char* value;  // what the caller's string holds afterwards
  } kCases[] = {
      {"velk_open_id", kSuccess, "open-2"},
      {"velk_app_id", kFailure, ""},        // stored empty: emptied
      {"velk_game_ticket", kFailure, "x"},  // not stored: unchanged
      {"velk_open_i", kFailure, "x"},
      {"VELK_OPEN_ID", kFailure, "x"},
  };
  // Each string starts as "x", which separates a key stored empty (the string is emptied) from a
  // key not stored (the string is untouched), though both answer kFailure. The last two keys would
  // match if the lookup took a prefix or ignored case.
  for (const Case& c : kCases) {
    VelkString value("x");
    EXPECT_EQ(player_->GetPlayerMetadata(VelkString(c.key), &value), c.result)
        << c.key;
    EXPECT_EQ(Text(value), c.value) << c.key;
  }
  EXPECT_EQ(player_->GetPlayerMetadata(VelkString("velk_open_id"), nullptr),
            kErrorInvalidParam);
}

TEST_F(PlayerTest, AnAcquiredTicketReachesTheCheckByteForByte) {
  ASSERT_EQ(player_->AsyncAcquireSessionTicket(VelkString("mine")), kSuccess);
  ASSERT_EQ(rig_.ids.size(), 1u);
  EXPECT_EQ(rig_.ids[0], kVelkEventSessionTicketGetSessionTicket);
  auto* acquired = rig_.Event<AcquireSessionTicketResponse>(0);
  ASSERT_NE(acquired, nullptr);
  EXPECT_EQ(acquired->result, kSuccess);
  EXPECT_EQ(acquired->velk_id.id, kVelk);
  EXPECT_EQ(acquired->game_id.id, kGame);
  EXPECT_EQ(Text(acquired->user_data), "mine");
  // The backend keeps the tickets of earlier tests too, so the one just issued is the last.
  const std::string issued = SharedBackend()->IssuedSessionTickets().back();
  const VelkString& held = acquired->session_ticket.ticket;
  ASSERT_EQ(held.VelkArray<char>::size(), issued.size() + 1);
  EXPECT_EQ(Text(held), issued);
  EXPECT_EQ(held[issued.size()], '\0');
  // Guards the test itself: only a ticket with a NUL inside can show that nothing on the way
  // treats it as a C string and cuts it short.
  EXPECT_NE(issued.find('\0'), std::string::npos);

  // The peer checks it.
  SignIn(kPeer);
  TicketRig peer_rig;
  auto peer = std::make_shared<VelkPlayer::Pimpl>(peer_rig.outside);
  peer->Init();
  // Drops the calls made so far, so that the search below sees only what the peer sends.
  SharedBackend()->ClearRequests();
  ASSERT_EQ(peer->AsyncStartSessionWithPlayer(acquired->session_ticket, kVelk,
                                              VelkString("theirs")),
            kSuccess);
  auto* checked = peer_rig.Event<StartSessionWithPlayerResponse>(0);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(checked->result, kSuccess);
  // In a check's event `velk_id` is the user who checks and `remote_velk_id` the owner of the
  // ticket, the reverse of the acquire event, where the owner is `velk_id`.
  EXPECT_EQ(checked->velk_id.id, kPeer);
  EXPECT_EQ(checked->remote_velk_id.id, kVelk);
  EXPECT_EQ(checked->game_id.id, kGame);
  EXPECT_EQ(Text(checked->user_data), "theirs");

  BeginAuthSessionRequest sent;
  bool found = false;
  for (const sandbox::DecodedCall& call : SharedBackend()->Calls()) {
    if (call.method == "SessionKeeperServer.BeginAuthSession" &&
        sent.ParseFromString(call.body) && sent.ticket() == issued) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "the backend never saw the issued bytes";

  struct Want {
    std::vector<int32_t> ints;
    std::vector<std::string> strs;
  };
  std::vector<qos::QosRecord> own = rig_.Qos();
  std::vector<qos::QosRecord> theirs = peer_rig.Qos();
  ASSERT_EQ(own.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  // The first number is 1 for an acquire and 2 for a check, the second 1 for success and 2 for
  // failure. The fourth is the time taken and the fifth the channel's error code. A check also
  // records the ticket owner's id as text, here "5".
  EXPECT_EQ(own[0].qos_id, 7691);
  EXPECT_EQ(own[0].int_values, (std::vector<int32_t>{1, 1, 0, 25, 0}));
  EXPECT_TRUE(own[0].str_values.empty());
  EXPECT_EQ(theirs[0].qos_id, 7691);
  EXPECT_EQ(theirs[0].int_values, (std::vector<int32_t>{2, 1, 0, 25, 0}));
  EXPECT_EQ(theirs[0].str_values, (std::vector<std::string>{"5"}));
}

// The QoS time is that of the whole task, the backend's part with it, and a
// failed exchange records the channel's code.
TEST_F(PlayerTest, TheQosTimeCoversTheBackendExchange) {
  // The rig, the channel and the flag are captured by reference in the replaced `invoke`, so they
  // are declared before the player, which is destroyed first.
  TicketRig rig;
  SessionTicketOutside outside = rig.outside;
  const service::ServiceInvoke channel = outside.invoke;
  bool refuse = false;
  outside.invoke = [&](const std::string& method,
                       const google::protobuf::MessageLite& request,
                       google::protobuf::MessageLite* response,
                       int* http_status, int* error_code,
                       const share::GameTicketSlotRecord* ticket) {
    {
      // Each exchange moves the rig's clock by 400. The move comes before the refusal below, so a
      // refused exchange takes just as long as an answered one.
      std::lock_guard<std::mutex> hold(rig.lock);
      rig.tick += 400;
    }
    if (!refuse) {
      return channel(method, request, response, http_status, error_code,
                     ticket);
    }
    *error_code = 7;
    return false;
  };
  auto player = std::make_shared<VelkPlayer::Pimpl>(outside);
  ASSERT_TRUE(player->Init());
  ASSERT_EQ(player->AsyncAcquireSessionTicket(VelkString("")), kSuccess);
  auto* acquired = rig.Event<AcquireSessionTicketResponse>(0);
  ASSERT_NE(acquired, nullptr);
  refuse = true;
  // The ticket is the user's own, though it is passed as the peer's. That plays no part, because
  // the exchange is refused before the backend sees it.
  ASSERT_EQ(player->AsyncStartSessionWithPlayer(acquired->session_ticket, kPeer,
                                                VelkString("")),
            kSuccess);
  std::vector<qos::QosRecord> qos = rig.Qos();
  ASSERT_EQ(qos.size(), 2u);
  // One exchange gives 25 + 400 = 425. The refused check has the same time, so the player asked
  // the channel just once; a second try would make it 825. Its last number is the 7 set above.
  EXPECT_EQ(qos[0].int_values, (std::vector<int32_t>{1, 1, 0, 425, 0}));
  EXPECT_EQ(qos[1].int_values, (std::vector<int32_t>{2, 2, 0, 425, 7}));
  EXPECT_EQ(qos[1].str_values, (std::vector<std::string>{"9"}));
}

TEST_F(PlayerTest, FailedChecksSayWhy) {
  SharedBackend()->SetSessionKeeperAnswer({});
  VelkSessionTicket cancelled = TicketOf(kPeer);
  VelkSessionTicket expired = TicketOf(kPeer);
  VelkSessionTicket fine = TicketOf(kPeer);
  // The owner withdraws one; the backend lets another run out.
  SignIn(kPeer);
  {
    // The owner is signed in while withdrawing the ticket, and uses a separate player and rig so
    // that `rig_` sees nothing of it.
    TicketRig rig;
    auto owner = std::make_shared<VelkPlayer::Pimpl>(rig.outside);
    owner->Init();
    owner->AbandonSessionTicket(cancelled);
  }
  SignIn(kVelk);
  SharedBackend()->ExpireSessionTicket(Text(expired.ticket));

  struct Case {
    const char* what;
    VelkSessionTicket ticket;
    uint64_t owner;
    bool other_velkid;
    VelkResult result;
    bool tracked;
  } kCases[] = {
      {"cancelled", cancelled, kPeer, false,
       kErrorSessionTicketAuthTicketAbandoned, false},
      {"expired", expired, kPeer, false, kErrorSessionTicketAuthTicketExpire,
       false},
      {"someone else's", fine, kPeer + 1, false, kErrorSessionTicketAuthFailed,
       false},
      {"made up", VelkSessionTicket{VelkString("nope")}, kPeer, false,
       kErrorSessionTicketAuthFailed, false},
      {"vouching for another", fine, kPeer, true, kErrorSessionTicketAuthFailed,
       false},
      {"sound", fine, kPeer, false, kSuccess, true},
  };
  // The sound ticket has to come last: once a check of `kPeer` succeeds that player is tracked,
  // and the rows that expect no notice event for it would fail. `fine` is used in two failing rows
  // first, which also shows that a failed check does not use a ticket up.
  for (const Case& c : kCases) {
    sandbox::SessionKeeperAnswer bend;
    // Bends the backend's answer to name another player. The check has to fail then, even though
    // the ticket itself is sound.
    bend.other_velkid = c.other_velkid;
    SharedBackend()->SetSessionKeeperAnswer(bend);
    EXPECT_EQ(Check(c.ticket, c.owner), c.result) << c.what;
    // The tracked players cannot be read from outside, so a notice about the owner is sent and its
    // events are counted.
    EXPECT_EQ(NoticeEvents(c.owner), c.tracked ? 1u : 0u) << c.what;
    std::vector<qos::QosRecord> qos = rig_.Qos();
    ASSERT_FALSE(qos.empty());
    EXPECT_EQ(qos.back().int_values[0], 2) << c.what;
    EXPECT_EQ(qos.back().int_values[1], c.result == kSuccess ? 1 : 2) << c.what;
  }
  SharedBackend()->SetSessionKeeperAnswer({});
}

TEST_F(PlayerTest, EachEndedSessionRemovesOneAcceptance) {
  VelkSessionTicket ticket = TicketOf(kPeer);
  ASSERT_EQ(Check(ticket, kPeer), kSuccess);
  ASSERT_EQ(Check(ticket, kPeer), kSuccess);
  // Acceptances are counted per player. Two checks make 2, the first end leaves 1 and notices
  // still arrive, and the second leaves 0 and they stop. A plain set of players would already fall
  // silent after the first.
  player_->TerminateSessionOfPlayer(kPeer);
  EXPECT_EQ(NoticeEvents(kPeer), 1u);
  player_->TerminateSessionOfPlayer(kPeer);
  EXPECT_EQ(NoticeEvents(kPeer), 0u);
  // Never accepted: the service is still asked, nothing changes.
  size_t calls = SharedBackend()->Calls().size();
  player_->TerminateSessionOfPlayer(kPeer + 40);
  EXPECT_EQ(SharedBackend()->Calls().size(), calls + 1);
}

TEST_F(PlayerTest, NoticesReachTheGameOnlyForTrackedPlayersOfThisGame) {
  VelkSessionTicket ticket = TicketOf(kPeer);
  ASSERT_EQ(Check(ticket, kPeer), kSuccess);
  struct Case {
    uint32_t pipe_id;
    uint64_t game_id;
    uint64_t player;
    int msg_id;
    size_t events;
    VelkResult result;
  } kCases[] = {
      {PlatformPipeIdOf(kGame), kGame, kPeer, 1, 1,
       kErrorSessionTicketAuthTicketInvalid},
      {PlatformPipeIdOf(kGame), kGame, kPeer, 2, 1,
       kErrorSessionTicketAuthTicketAbandoned},
      {PlatformPipeIdOf(kGame), kGame, kPeer, 0, 1,
       kErrorSessionTicketAuthFailed},
      {PlatformPipeIdOf(kGame), kGame, kPeer, -1, 1,
       kErrorSessionTicketAuthFailed},
      {PlatformPipeIdOf(kGame), kGame, kPeer + 1, 1, 0, kSuccess},
      {PlatformPipeIdOf(kGame), kGame, 0, 1, 0, kSuccess},
      {PlatformPipeIdOf(kGame), kGame + 1, kPeer, 1, 0, kSuccess},
      {PlatformPipeIdOf(kGame) + 1, kGame, kPeer, 1, 0, kSuccess},
  };
  // Message 1 gives the invalid result and 2 the abandoned one, while 0 and -1 both fall back to a
  // plain failure. The four rows without an event each differ from the first in one thing: a
  // player never accepted, player 0, another game, or another pipe.
  for (const Case& c : kCases) {
    size_t before = rig_.EventCount();
    rig_.Pump(c.pipe_id, SessionNoticeMessage(c.game_id, c.player, c.msg_id));
    ASSERT_EQ(rig_.EventCount() - before, c.events)
        << c.player << " msg " << c.msg_id;
    // The result in a row without an event is a filler and is not compared.
    if (c.events == 0) continue;
    auto* event = rig_.Event<StartSessionWithPlayerResponse>(before);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.result);
    EXPECT_EQ(event->velk_id.id, kVelk);
    EXPECT_EQ(event->remote_velk_id.id, kPeer);
    EXPECT_EQ(event->game_id.id, kGame);
    // The accepted check carried "check" as its user data; an event from a notice does not bring
    // it back.
    EXPECT_EQ(Text(event->user_data), "");
  }
  // Other commands and an empty 115 are no notice.
  velk_game_protocol::VelkGameMessage other;
  other.set_cmd(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE);
  rig_.Pump(PlatformPipeIdOf(kGame), other);
  other.set_cmd(velk_game_protocol::VELK_XG_PLAYER_SESSION_AUTHENTICATE_RESULT);
  size_t before = rig_.EventCount();
  rig_.Pump(PlatformPipeIdOf(kGame), other);
  // Handed to the player directly, to show that a null message is passed over without an event.
  player_->OnReceivePlatformPackage(PlatformPipeIdOf(kGame), nullptr);
  EXPECT_EQ(rig_.EventCount(), before);
}

// The notice comes the way the platform sends it: over the game's pipe,
// pumped by the named-pipe manager, which the player joined in Init.
TEST_F(PlayerTest, ANoticeOnThePlatformsPipeReachesAnInitializedPlayer) {
  VelkSessionTicket ticket = TicketOf(kPeer);
  ASSERT_EQ(Check(ticket, kPeer), kSuccess);
  velk::testing::PipeTestDir dir;
  TicketRig rig;
  SessionTicketOutside outside = rig.outside;
  // The rig's own hook is replaced by the library's, so that Init joins the real pipe manager. The
  // rest of the rig stays, and events are still recorded there.
  outside.add_listener = SessionTicketOutside::Library().add_listener;
  auto player = std::make_shared<VelkPlayer::Pimpl>(outside);
  ASSERT_TRUE(player->Init());
  // The accepted check of this player, so the notice concerns it.
  ASSERT_EQ(player->AsyncStartSessionWithPlayer(ticket, kPeer, VelkString("")),
            kSuccess);
  ASSERT_EQ(rig.EventCount(), 1u);

  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  const uint32_t pipe_id = PlatformPipeIdOf(kGame);
  ASSERT_TRUE(pipes.AddPipe(pipe_id, 2));
  VelkNamedPipe platform(pipe_id, 1);
  ASSERT_TRUE(platform.Initialize());
  velk::testing::WaitUntil([&] { return pipes.IsPipeAvailable(pipe_id); });
  velk_game_protocol::VelkGameMessage notice =
      SessionNoticeMessage(kGame, kPeer, 2);
  ASSERT_TRUE(platform.SendPackage(&notice));
  // The condition does the pumping: each round calls ReceivePipePkg on this thread, and the player
  // is called from inside it. Event 0 is the check's, so the notice has arrived once there is more
  // than one.
  velk::testing::WaitUntil([&] {
    pipes.ReceivePipePkg();
    return rig.EventCount() > 1;
  });
  // Both ends are closed before the assertions that follow, so a failure there leaves no pipe
  // behind in the process-wide manager.
  platform.Finalize();
  pipes.Finalize();
  ASSERT_EQ(rig.EventCount(), 2u);
  auto* event = rig.Event<StartSessionWithPlayerResponse>(1);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kErrorSessionTicketAuthTicketAbandoned);
  EXPECT_EQ(event->remote_velk_id.id, kPeer);
}

TEST_F(PlayerTest, RefusedAndOfflineRequestsPostNothing) {
  // The user id is read from the store at each call, so clearing it after Init is enough to have
  // the acquire refused.
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 0);
  EXPECT_EQ(player_->AsyncAcquireSessionTicket(VelkString("")),
            kErrorInvalidParam);
  // Signed in again, so that the next refusal comes from the arguments and not from a missing user
  // id.
  SignIn(kVelk);
  EXPECT_EQ(player_->AsyncStartSessionWithPlayer(VelkSessionTicket{}, 0,
                                                 VelkString("")),
            kErrorInvalidParam);
  std::vector<qos::QosRecord> qos = rig_.Qos();
  ASSERT_EQ(qos.size(), 2u);
  // A request refused before a task is posted still leaves a record, but a short one: the third
  // number is 1 and there is no time or error code.
  EXPECT_EQ(qos[0].int_values, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(qos[1].int_values, (std::vector<int32_t>{2, 2, 1}));

  // Offline goes further than a refusal: the calls answer 8 and leave no QoS record, no event and
  // no backend call. The two void calls can show it only through those counts, which stay at 0, 2
  // and `calls`.
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  size_t calls = SharedBackend()->Calls().size();
  const VelkSessionTicket ticket{VelkString("t")};
  EXPECT_EQ(player_->AsyncAcquireSessionTicket(VelkString("")), 8);
  EXPECT_EQ(player_->AsyncStartSessionWithPlayer(ticket, kPeer, VelkString("")),
            8);
  EXPECT_EQ(player_->AsyncQueryPlayerBannedStatus(VelkString("")), 8);
  EXPECT_EQ(
      player_->AsyncGetAuthenticateURL(VelkString("https://a"), VelkString("")),
      8);
  player_->TerminateSessionOfPlayer(kPeer);
  player_->AbandonSessionTicket(ticket);
  EXPECT_EQ(rig_.EventCount(), 0u);
  EXPECT_EQ(rig_.Qos().size(), 2u);
  EXPECT_EQ(SharedBackend()->Calls().size(), calls);
}

TEST_F(PlayerTest, ATicketTooLongToHoldIsAFailedAcquire) {
  sandbox::SessionKeeperAnswer bend;
  bend.ticket_too_long = true;
  SharedBackend()->SetSessionKeeperAnswer(bend);
  // The call succeeds because the task was posted; the failure is told only by the event, which
  // still carries the ids and the user data so the game can match it to its request.
  ASSERT_EQ(player_->AsyncAcquireSessionTicket(VelkString("mine")), kSuccess);
  // Put back at once: the task has already run, and a failing assertion below would otherwise
  // leave the backend bent.
  SharedBackend()->SetSessionKeeperAnswer({});
  auto* event = rig_.Event<AcquireSessionTicketResponse>(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kErrorSessionTicketGetTicketFailed);
  EXPECT_EQ(event->session_ticket.ticket.size(), 0u);
  EXPECT_EQ(Text(event->user_data), "mine");
  EXPECT_EQ(event->velk_id.id, kVelk);
  EXPECT_EQ(event->game_id.id, kGame);
  EXPECT_EQ(rig_.Qos().back().int_values[1], 2);
}

TEST_F(PlayerTest, BanStatusIsOnlyWhatTheServiceSaid) {
  struct Case {
    const char* what;
    sandbox::SessionKeeperAnswer bend;
    std::vector<uint64_t> banned;
    int failures;
    VelkResult result;
    int32_t status;
  } kCases[] = {
      {"banned", {}, {kVelk}, 0, kSuccess, kPlayerBannedStatusBanned},
      {"not banned", {}, {}, 0, kSuccess, kPlayerBannedStatusNotBanned},
      {"another player",
       {.other_velkid = true},
       {kVelk},
       0,
       kSuccess,
       kPlayerBannedStatusUnknown},
      {"another game",
       {.other_gameid = true},
       {kVelk},
       0,
       kSuccess,
       kPlayerBannedStatusUnknown},
      {"no status",
       {.omit_banned_status = true},
       {kVelk},
       0,
       kSuccess,
       kPlayerBannedStatusUnknown},
      {"status 3",
       {.unknown_banned_status = true},
       {},
       0,
       kSuccess,
       kPlayerBannedStatusUnknown},
      {"refused",
       {.ban_query_result = 2430005},
       {kVelk},
       0,
       static_cast<VelkResult>(2430005),
       kPlayerBannedStatusUnknown},
      {"unreachable",
       {},
       {kVelk},
       3,
       kErrorNetworkError,
       kPlayerBannedStatusUnknown},
  };
  // An answer about another player or game, or one with no known status, is a success with status
  // unknown. The first three such rows have the user banned, so a player that skipped the
  // comparison would report a ban. A refusal passes the service's own code on in the event.
  for (const Case& c : kCases) {
    SharedBackend()->SetSessionKeeperAnswer(c.bend);
    SharedBackend()->SetBannedPlayers(c.banned);
    // Three 502 answers in a row end the request as a network error, not as a status.
    if (c.failures > 0) {
      SharedBackend()->FailNext(sandbox::BackendFailure::kStatus502,
                                c.failures);
    }
    size_t before = rig_.EventCount();
    ASSERT_EQ(player_->AsyncQueryPlayerBannedStatus(VelkString(c.what)),
              kSuccess);
    auto* event = rig_.Event<QueryPlayerBannedStatus>(before);
    ASSERT_NE(event, nullptr) << c.what;
    EXPECT_EQ(event->result, c.result) << c.what;
    EXPECT_EQ(event->status, c.status) << c.what;
    EXPECT_EQ(event->velk_id.id, kVelk) << c.what;
    EXPECT_EQ(event->game_id.id, kGame) << c.what;
    EXPECT_EQ(Text(event->user_data), c.what);
  }
  SharedBackend()->SetSessionKeeperAnswer({});
  // Set-up resets the answer but not the list of banned players, so it is cleared here.
  SharedBackend()->SetBannedPlayers({});
}

TEST_F(PlayerTest, AuthenticateUrlCarriesTheIdsAndTheEncodedTicket) {
  SharedBackend()->RegisterAuthUrl("https://shop.velk.test/login");
  SharedBackend()->RegisterAuthUrl("https://shop.velk.test/in?lang=en");
  // Fixes the backend's clock so the expiry can be compared exactly: 1700000000 + 600 =
  // 1700000600.
  SharedBackend()->SetServerUnixTime(1700000000);
  struct Case {
    const char* url;
    int failures;
    VelkResult result;
    const char* joined;  // what follows the url, up to the ticket
  } kCases[] = {
      {"https://shop.velk.test/login", 0, kSuccess,
       "?velk_id=5&velk_game_id=7&velk_web_auth_ticket="},
      {"https://shop.velk.test/in?lang=en", 0, kSuccess,
       "&velk_id=5&velk_game_id=7&velk_web_auth_ticket="},
      {"https://unknown.velk.test/", 0, static_cast<VelkResult>(9007), ""},
      {"https://shop.velk.test/login", 3, kErrorNetworkError, ""},
  };
  for (const Case& c : kCases) {
    if (c.failures > 0) {
      SharedBackend()->FailNext(sandbox::BackendFailure::kStatus502,
                                c.failures);
    }
    size_t before = rig_.EventCount();
    ASSERT_EQ(
        player_->AsyncGetAuthenticateURL(VelkString(c.url), VelkString("web")),
        kSuccess);
    auto* event = rig_.Event<GetAuthenticateURLResult>(before);
    ASSERT_NE(event, nullptr) << c.url;
    EXPECT_EQ(event->result, c.result) << c.url;
    // The address asked about comes back on failure too, so the game can tell which request
    // failed.
    EXPECT_EQ(Text(event->source_url), c.url);
    EXPECT_EQ(Text(event->user_data), "web");
    if (c.result != kSuccess) {
      EXPECT_EQ(Text(event->authenticate_url), "");
      EXPECT_EQ(event->ticket_expire_time, 0u);
      continue;
    }
    // A ticket made for an address is listed with the session tickets, and the latest is this
    // request's.
    const std::string ticket = SharedBackend()->IssuedSessionTickets().back();
    EXPECT_EQ(Text(event->authenticate_url),
              std::string(c.url) + c.joined + UrlEncode(ticket));
    EXPECT_EQ(event->ticket_expire_time, 1700000600u);
  }
  // Asked under another user's credential: refused with another code.
  share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
      SharedBackend()->IssueGameCredential(kPeer, kGame)));
  // The store still names `kVelk` while the credential is now the peer's, so the request and the
  // credential disagree.
  size_t before = rig_.EventCount();
  player_->AsyncGetAuthenticateURL(VelkString("https://shop.velk.test/login"),
                                   VelkString(""));
  auto* refused = rig_.Event<GetAuthenticateURLResult>(before);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->result, static_cast<VelkResult>(9006));
  EXPECT_EQ(player_->AsyncGetAuthenticateURL(VelkString(""), VelkString("")),
            kErrorInvalidParam);
  // The backend outlives this test, and the fixed clock would stay with it.
  SharedBackend()->SetServerUnixTime(0);
}

TEST(AuthenticateUrlTest, EveryTicketByteTravelsEncoded) {
  // The length is given because the text has a NUL at its second byte and would otherwise end
  // after "a". The bytes "&", "=" and "?" would break the query if left bare. A space becomes %20,
  // not "+", and "/" stays as it is, which a query may contain.
  const std::string ticket("a\0b&c=d?e \xe9/", 12);
  EXPECT_EQ(AuthenticateUrl("https://x.test/p", 5, 7, ticket),
            "https://x.test/p?velk_id=5&velk_game_id=7&velk_web_auth_ticket="
            "a%00b%26c%3Dd%3Fe%20%E9/");
}

TEST_F(PlayerTest, NoTicketOrAddressReachesTheLog) {
  // Started before the first request, so that the lines of every step below are caught.
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  ASSERT_EQ(player_->AsyncAcquireSessionTicket(VelkString("")), kSuccess);
  auto* acquired = rig_.Event<AcquireSessionTicketResponse>(0);
  ASSERT_NE(acquired, nullptr);
  const std::string ticket = Text(acquired->session_ticket.ticket);
  SignIn(kPeer);
  TicketRig peer_rig;
  auto peer = std::make_shared<VelkPlayer::Pimpl>(peer_rig.outside);
  peer->Init();
  peer->AsyncStartSessionWithPlayer(acquired->session_ticket, kVelk,
                                    VelkString(""));
  SignIn(kVelk);
  player_->AbandonSessionTicket(acquired->session_ticket);
  SharedBackend()->RegisterAuthUrl("https://log.velk.test/");
  player_->AsyncGetAuthenticateURL(VelkString("https://log.velk.test/"),
                                   VelkString(""));
  // Index 1, because only the acquire came before it on this rig: the peer's check is recorded in
  // its own rig, and abandoning a ticket fires no event.
  auto* url = rig_.Event<GetAuthenticateURLResult>(1);
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(url->result, kSuccess);
  const std::string web_ticket = SharedBackend()->IssuedSessionTickets().back();

  std::string text = log.ReadThrough("player-log-scan-marker");
  // Shows that the log was really captured; with an empty text all the searches below would pass
  // without proving anything.
  ASSERT_NE(text.find("DoAcquireSessionTicket"), std::string::npos);
  for (const std::string& secret : {ticket, web_ticket}) {
    // The part after the planted bytes is random enough to be found only if
    // the ticket itself was written: as it is, escaped as a message's text
    // form writes bytes, or encoded for a URL.
    const std::string tail = secret.substr(12);
    EXPECT_EQ(text.find(tail), std::string::npos);
    EXPECT_EQ(text.find(google::protobuf::CEscape(tail)), std::string::npos);
    EXPECT_EQ(text.find(UrlEncode(tail)), std::string::npos);
  }
  EXPECT_EQ(text.find(Text(url->authenticate_url)), std::string::npos);
}

}  // namespace
}  // namespace velk
