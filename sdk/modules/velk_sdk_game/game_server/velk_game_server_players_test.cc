// The players a game server reports, against the sandbox backend: joins,
// quits, the local list, its periodic upload, the voice channel that follows
// the players, the friends among them, and the session-ticket operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_object_rig.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::ServerObjectRig;

constexpr uint64_t kOwner = 4200;
constexpr uint64_t kGame = 2100;
// CallsOf and Sent pick out calls by these names, so they must equal the strings passed to the
// service calls. With a misspelt name, the checks that expect no call would pass without proving
// anything.
constexpr char kJoin[] = "GameServerServer.PlayerJoin";
constexpr char kQuit[] = "GameServerServer.PlayerQuit";
constexpr char kUpload[] = "GameServerServer.UpdatePlayerList";
constexpr char kClear[] = "GameServerServer.PlayerClear";

using Row = std::tuple<uint64_t, const char*, int64_t>;

// Builds a report from {id, name, score} rows and keeps their order, which the tests rely on when
// they look at the request's player list.
VelkArray<GameServerPlayerInfo> Players(std::initializer_list<Row> rows) {
  VelkArray<GameServerPlayerInfo> players;
  for (const auto& [id, name, score] : rows) {
    GameServerPlayerInfo player;
    player.member_id = VelkID(id);
    player.member_nickname = VelkString(name);
    player.member_score = score;
    players.push_back(player);
  }
  return players;
}

// Gives each test a server already created on the sandbox backend. The tests look at the backend
// right after a report, so they depend on the rig finishing posted work before the reporting call
// returns.
class PlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.StartAsPlayer(kOwner, kGame));
    helper_ = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    helper_->Init();
    server_ = helper_->AsyncCreateGameServer(
        CreateGameServerOptions(), VelkString("players"), VelkString());
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(server_, nullptr);
    server_id_ = server_->GetGameServerVelkID().id;
    ASSERT_NE(server_id_, 0u);
  }
  void TearDown() override {
    server_->Release();
    // The slot is set through a free function and so lies outside the fixture; a default record is
    // put back to keep this test's ticket from reaching the next one.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // Replaces the whole switch record, so the other switches fall back to their defaults. The
  // server learns the interval only from an accepted join's reply, so this has to come before the
  // join that should carry it.
  void SetInterval(uint32_t seconds) {
    sandbox::GameServerSwitches switches;
    switches.update_member_list_interval = seconds;
    GameServerBackend()->SetGameServerSwitches(switches);
  }
  // The backend's players of the server as "id:name" texts.
  std::vector<std::string> OnBackend() {
    std::vector<std::string> players;
    for (const auto& [id, name] :
         GameServerBackend()->GameServerPlayers(server_id_)) {
      players.push_back(std::to_string(id) + ":" + name);
    }
    return players;
  }
  // The caller pairs the message type with the method name; nothing here checks that they belong
  // together.
  template <typename Request>
  std::vector<Request> Sent(const char* method) {
    return velk::testing::SentRequests<Request>(*GameServerBackend(), method);
  }

  ServerObjectRig rig_;
  std::shared_ptr<VelkGameServerHelper::Pimpl> helper_;
  IVelkGameServer* server_ = nullptr;
  uint64_t server_id_ = 0;
};

// The arrays are refused in the calling thread before anything is posted, which is why the error
// is the return value and no call shows up.
TEST_F(PlayersTest, EmptyArraysAreRefusedWithoutACall) {
  const VelkArray<GameServerPlayerInfo> none;
  EXPECT_EQ(server_->ReportPlayerJoinGameServer(none), kErrorInvalidParam);
  EXPECT_EQ(server_->ReportPlayerQuitGameServer(none), kErrorInvalidParam);
  EXPECT_EQ(server_->UpdateGameServerPlayerList(none), kErrorInvalidParam);
  EXPECT_TRUE(CallsOf(kJoin).empty());
  EXPECT_TRUE(CallsOf(kQuit).empty());
}

TEST_F(PlayersTest, AJoinNamesEachPlayerUnderTheServersTicket) {
  ASSERT_EQ(server_->ReportPlayerJoinGameServer(
                Players({{1002, "bob", -3}, {1001, "ann", 10}})),
            kSuccess);
  std::vector<sandbox::DecodedCall> calls = CallsOf(kJoin);
  ASSERT_EQ(calls.size(), 1u);
  // The caller is the server's own id and not kOwner, which shows that the call went out under the
  // server's ticket.
  EXPECT_EQ(calls[0].userid, server_id_);
  auto sent = Sent<PlayerJoinRequest>(kJoin);
  ASSERT_EQ(sent[0].player_list_size(), 2);
  EXPECT_EQ(sent[0].gameserver().velkid(), server_id_);
  EXPECT_EQ(sent[0].gameserver().gameid(), kGame);
  EXPECT_FALSE(sent[0].stamp().session_id().guid().empty());
  // The request keeps the order of the report, so 1002 comes first here, while the backend's own
  // listing further down is in ascending id.
  const PlayerScore& bob = sent[0].player_list(0);
  EXPECT_EQ(bob.player_id().velkid(), 1002u);
  EXPECT_EQ(bob.player_id().gameid(), kGame);
  EXPECT_EQ(bob.player_nickname(), "bob");
  // A negative score has to arrive with its sign.
  EXPECT_EQ(bob.score(), -3);
  EXPECT_FALSE(bob.has_state() || bob.has_join_time() || bob.has_update_time());
  EXPECT_EQ(OnBackend(), (std::vector<std::string>{"1001:ann", "1002:bob"}));
  EXPECT_TRUE(server_->IsUserInGameServer(VelkID(1001)));
  EXPECT_FALSE(server_->IsUserInGameServer(VelkID(1003)));
}

TEST_F(PlayersTest, ASecondJoinOfAnIdReplacesNameAndScore) {
  server_->ReportPlayerJoinGameServer(Players({{1001, "ann", 1}}));
  server_->ReportPlayerJoinGameServer(Players({{1001, "anna", 7}}));
  EXPECT_EQ(server_->GetCurrentPlayers(), 1u);
  EXPECT_EQ(OnBackend(), std::vector<std::string>{"1001:anna"});
  // The two earlier joins were answered without this interval, so the third join, with unchanged
  // data, is there to fetch it.
  SetInterval(1);
  server_->ReportPlayerJoinGameServer(Players({{1001, "anna", 7}}));
  // The frame at 0 opens the period and 1001 is the first millisecond past 0 + 1000, so exactly
  // one upload is due.
  helper_->Update(0);
  helper_->Update(1001);
  auto upload = Sent<UpdatePlayerListRequest>(kUpload);
  ASSERT_EQ(upload.size(), 1u);
  ASSERT_EQ(upload[0].player_list_size(), 1);
  EXPECT_EQ(upload[0].player_list(0).player_nickname(), "anna");
  EXPECT_EQ(upload[0].player_list(0).score(), 7);
}

// An entry without an id would fail the whole request (the id is
// required), so it stays out; a request left empty is not sent.
TEST_F(PlayersTest, IdZeroStaysOutAndAnEmptyRequestIsNotSent) {
  struct Case {
    VelkResult (IVelkGameServer::*report)(
        const VelkArray<GameServerPlayerInfo>&);
    const char* method;
  } const kCases[] = {{&IVelkGameServer::ReportPlayerJoinGameServer, kJoin},
                      {&IVelkGameServer::ReportPlayerQuitGameServer, kQuit}};
  // The order of the cases matters: the join leaves 1001 on the list and the quit case takes it
  // off again, which gives the final count of 0. The ghost does not enter the list in either case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    GameServerBackend()->ClearRequests();
    // Still kSuccess, because the report only looks at the array's size; the zero id is dropped
    // later, inside the posted task.
    EXPECT_EQ((server_->*c.report)(Players({{0, "ghost", 1}})), kSuccess);
    EXPECT_TRUE(CallsOf(c.method).empty());
    (server_->*c.report)(Players({{0, "ghost", 1}, {1001, "ann", 2}}));
    std::vector<sandbox::DecodedCall> calls = CallsOf(c.method);
    ASSERT_EQ(calls.size(), 1u);
    PlayerJoinRequest sent;  // quit has the same fields
    ASSERT_TRUE(sent.ParseFromString(calls[0].body));
    ASSERT_EQ(sent.player_list_size(), 1);
    EXPECT_EQ(sent.player_list(0).player_id().velkid(), 1001u);
  }
  EXPECT_EQ(server_->GetCurrentPlayers(), 0u);
}

TEST_F(PlayersTest, ARefusedJoinOrQuitStillChangesTheListAndKeepsTheInterval) {
  SetInterval(5);
  server_->ReportPlayerJoinGameServer(Players({{1001, "ann", 1}}));
  // Two ways to fail: an answered call with a refusing result, whose reply also offers an interval
  // of 9, and a call that fails with status 502. The first shows that a refused reply's interval
  // is not taken over.
  void (*const kRefusals[])() = {
      [] {
        sandbox::GameServerSwitches s;
        s.update_member_list_interval = 9;
        s.fail_next = true;
        GameServerBackend()->SetGameServerSwitches(s);
      },
      [] {
        GameServerBackend()->FailNextOf(kJoin,
                                        sandbox::BackendFailure::kStatus502, 3);
      },
  };
  uint64_t id = 2001;
  for (auto refuse : kRefusals) {
    refuse();
    server_->ReportPlayerJoinGameServer(Players({{id++, "late", 0}}));
  }
  // 1001 from the accepted join plus 2001 and 2002 from the two failed ones: each was listed
  // before its backend call.
  EXPECT_EQ(server_->GetCurrentPlayers(), 3u);
  GameServerBackend()->FailNextOf(kQuit, sandbox::BackendFailure::kStatus502,
                                  3);
  // This quit fails too, yet 2001 is gone locally, since the erase also comes before the call.
  server_->ReportPlayerQuitGameServer(Players({{2001, "late", 0}}));
  EXPECT_EQ(server_->GetCurrentPlayers(), 2u);
  EXPECT_FALSE(server_->IsUserInGameServer(VelkID(2001)));
  // Still every 5 s, not the refused reply's 9.
  helper_->Update(0);
  // With 5 s, uploads fall at 5001 and, as 5001 + 5000 is 10001, again at 10002. With 9 s only the
  // frame at 10002 would upload, so the count of 2 tells the intervals apart.
  helper_->Update(5001);
  helper_->Update(10002);
  EXPECT_EQ(CallsOf(kUpload).size(), 2u);
}

TEST_F(PlayersTest, PlayersAndBotsCountTogether) {
  server_->SetBotPlayers(2);
  // 3 players and 2 bots make the 5 expected below.
  server_->ReportPlayerJoinGameServer(
      Players({{1001, "a", 0}, {1002, "b", 0}, {1003, "c", 0}}));
  EXPECT_EQ(server_->GetCurrentPlayers(), 5u);
}

TEST_F(PlayersTest, AnUpdateReplacesListedPlayersUpToTheFirstUnlisted) {
  SetInterval(1);
  server_->ReportPlayerJoinGameServer(Players({{1001, "ann", 1}}));
  // The row order is the point: 1001 is replaced before 1002 stops the loop. With the rows
  // swapped, the call would return at once and 1001 would keep its old data.
  EXPECT_EQ(server_->UpdateGameServerPlayerList(
                Players({{1001, "ann2", 50}, {1002, "bob", 3}})),
            kErrorGameServerPlayerNotJoinGameserver);
  EXPECT_FALSE(server_->IsUserInGameServer(VelkID(1002)));
  EXPECT_EQ(server_->GetCurrentPlayers(), 1u);
  // Local only until the upload.
  EXPECT_TRUE(CallsOf(kUpload).empty());
  // This frame starts the period, and the one at 1001 sends the list with "ann2" and 50, which is
  // how the backend's entry, joined as "ann", gets its new name.
  helper_->Update(0);
  helper_->Update(1001);
  auto upload = Sent<UpdatePlayerListRequest>(kUpload);
  ASSERT_EQ(upload.size(), 1u);
  ASSERT_EQ(upload[0].player_list_size(), 1);
  EXPECT_EQ(upload[0].player_list(0).player_nickname(), "ann2");
  EXPECT_EQ(upload[0].player_list(0).score(), 50);
  EXPECT_EQ(OnBackend(), std::vector<std::string>{"1001:ann2"});
}

TEST_F(PlayersTest, TheUploadComesEveryIntervalInAscendingId) {
  SetInterval(5);
  // Joined out of order on purpose, so the ascending ids checked at the end cannot simply come
  // from the order of the report.
  server_->ReportPlayerJoinGameServer(
      Players({{3003, "c", 0}, {1001, "a", 0}, {2002, "b", 0}}));
  struct Step {
    // The period counts from the first frame, 1000. 6000 is exactly 5 s later and still too early;
    // 6001 uploads. The next limit is 11001, so 11002 uploads. The frame at 30000 is more than
    // three periods late and still adds just one.
    uint64_t now_ms;
    size_t uploads;
  } const kSteps[] = {{1000, 0},  {6000, 0},  {6001, 1},
                      {11001, 1}, {11002, 2}, {30000, 3}};
  for (const Step& step : kSteps) {
    helper_->Update(step.now_ms);
    EXPECT_EQ(CallsOf(kUpload).size(), step.uploads) << step.now_ms;
  }
  auto upload = Sent<UpdatePlayerListRequest>(kUpload);
  // Fatal, because upload[0] is read next.
  ASSERT_FALSE(upload.empty());
  ASSERT_EQ(upload[0].player_list_size(), 3);
  EXPECT_EQ(upload[0].player_list(0).player_id().velkid(), 1001u);
  EXPECT_EQ(upload[0].player_list(1).player_id().velkid(), 2002u);
  EXPECT_EQ(upload[0].player_list(2).player_id().velkid(), 3003u);
  EXPECT_EQ(CallsOf(kUpload)[0].userid, server_id_);
}

// Without an interval there is no period: every frame would upload.
TEST_F(PlayersTest, NoUploadBeforeAJoinGaveAnInterval) {
  // No SetInterval comes before this join, and the test counts on the reply then carrying no
  // interval. With an interval of even 1 s, these frames, one second apart, would soon upload.
  server_->ReportPlayerJoinGameServer(Players({{1001, "a", 0}}));
  for (uint64_t now = 0; now < 100; ++now) helper_->Update(now * 1000);
  EXPECT_TRUE(CallsOf(kUpload).empty());
}

TEST_F(PlayersTest, RemoveAllPlayersEmptiesTheListOnlyOnSuccess) {
  struct Case {
    bool refuse;
    uint32_t players_after;
  } const kCases[] = {{true, 2}, {false, 0}};
  // The refused case runs first and leaves both players listed; the second round joins the same
  // ids again, which replaces them, so the count is still 2 before the accepted clear.
  for (const Case& c : kCases) {
    server_->ReportPlayerJoinGameServer(
        Players({{1001, "a", 0}, {1002, "b", 0}}));
    sandbox::GameServerSwitches switches;
    // Set after the join, so that the refusal meets the clear and not the join.
    switches.fail_next = c.refuse;
    GameServerBackend()->SetGameServerSwitches(switches);
    server_->RemoveAllPlayers();
    EXPECT_EQ(server_->GetCurrentPlayers(), c.players_after) << c.refuse;
    EXPECT_EQ(OnBackend().size(), c.players_after) << c.refuse;
  }
  auto sent = Sent<PlayerClearRequest>(kClear);
  // The refused attempt was sent as well, hence two requests.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].gameserver().velkid(), server_id_);
}

TEST_F(PlayersTest, TheVoiceChannelFollowsJoinsAndQuitsWhenVoiceIsOn) {
  struct Case {
    bool voice;
    bool noted;
  } const kCases[] = {{true, true}, {false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.voice);
    server_->SetVoiceChannelEnabled(c.voice);
    // The ghost in the middle shows that the channel gets the ids that went into the request, 1001
    // and 1002, and not the raw report.
    server_->ReportPlayerJoinGameServer(
        Players({{1001, "a", 0}, {0, "ghost", 0}, {1002, "b", 0}}));
    server_->ReportPlayerQuitGameServer(Players({{1002, "b", 0}}));
    EXPECT_EQ(rig_.Noted("voice add 1001 1002"), c.noted);
    EXPECT_EQ(rig_.Noted("voice remove 1002"), c.noted);
    // The notes are emptied after each round; otherwise the first round's entries would still be
    // found in the second, which expects none.
    std::lock_guard<std::mutex> hold(rig_.lock);
    rig_.notes.clear();
  }
  // A refused join does not reach the channel.
  server_->SetVoiceChannelEnabled(true);
  sandbox::GameServerSwitches switches;
  switches.fail_next = true;
  GameServerBackend()->SetGameServerSwitches(switches);
  // Voice is on here, so the missing note comes from the refusal: the join task returns on a
  // nonzero result before it reaches the voice channel.
  server_->ReportPlayerJoinGameServer(Players({{1003, "c", 0}}));
  EXPECT_FALSE(rig_.Noted("voice add 1003"));
}

TEST_F(PlayersTest, FriendsInTheServerKeepTheFriendListsOrder) {
  server_->ReportPlayerJoinGameServer(
      Players({{1001, "a", 0}, {1002, "b", 0}, {1003, "c", 0}}));
  {
    std::lock_guard<std::mutex> hold(rig_.lock);
    // 9999 is a friend who is not on the server and 1002 a player who is no friend; both must be
    // missing. 1003 stands before 1001 to tell the friend list's order from ascending id.
    rig_.friends = {1003, 9999, 1001};
  }
  VelkArray<VelkID> found;
  // An entry left from before, which has to be gone from the result.
  found.push_back(VelkID(42));
  ASSERT_EQ(server_->GetFriendsInGameServer(&found), kSuccess);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.Item(0).id, 1003u);
  EXPECT_EQ(found.Item(1).id, 1001u);
  EXPECT_EQ(server_->GetFriendsInGameServer(nullptr), kErrorInvalidParam);
  {
    std::lock_guard<std::mutex> hold(rig_.lock);
    rig_.friends_answer = kErrorNetworkError;
  }
  // The friend query's own error comes back unchanged, and the two ids found earlier are gone
  // because the array is cleared before the query.
  EXPECT_EQ(server_->GetFriendsInGameServer(&found), kErrorNetworkError);
  EXPECT_EQ(found.size(), 0u);
}

TEST_F(PlayersTest, CloseEmptiesTheListAndSessionTicketsAnswerFailure) {
  server_->ReportPlayerJoinGameServer(Players({{1001, "a", 0}}));
  ASSERT_EQ(server_->CloseGameServer(), kSuccess);
  EXPECT_EQ(server_->GetCurrentPlayers(), 0u);
  // Counted under the rig's lock. Comparing the count before and after shows that the four ticket
  // operations below send nothing.
  auto sent_count = [this] {
    std::lock_guard<std::mutex> hold(rig_.lock);
    return rig_.sent.size();
  };
  const size_t sent_before = sent_count();
  EXPECT_EQ(server_->AsyncAcquireGameServerSessionTicket(VelkString("u")),
            kFailure);
  EXPECT_EQ(server_->AsyncStartSessionWithPlayer(VelkSessionTicket(),
                                                 VelkID(1001), VelkString("u")),
            kFailure);
  server_->TerminateSessionOfPlayer(VelkID(1001));
  server_->AbandonGameServerSessionTicket(VelkSessionTicket());
  EXPECT_EQ(sent_count(), sent_before);
  // A closed server has no game: reports reach no backend.
  server_->ReportPlayerJoinGameServer(Players({{1001, "a", 0}}));
  // The one call is the join made before the close. The later report finds game id 0 and returns
  // before it builds a request.
  EXPECT_EQ(CallsOf(kJoin).size(), 1u);
}

}  // namespace
}  // namespace velk
