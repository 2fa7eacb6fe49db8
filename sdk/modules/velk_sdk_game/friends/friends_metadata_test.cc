// The friends component's metadata against the sandbox backend: the user's
// own writes with their limits, the invite command line and the join of a
// friend's game, the played-game record, and friends' changed metadata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/friends/friends_test_support.h"
#include "sdk/public/velk_system_events.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"
#include "velk/share/proto/cs/push_content_message.pb.h"

namespace velk {
namespace {

using friends_test::Backend;
using friends_test::FriendsRig;
using friends_test::kGameId;
using friends_test::kVelkId;
using velk_game_protocol::VelkGameMessage;

// Drives the friends component through a FriendsRig, which collects fired events, pipe messages,
// shared calls and deferred tasks, while its requests reach one sandbox backend shared by the
// whole test program. A test builds a rig, makes a component, calls it or hands it a platform
// notice, then compares the return value, the requests counted by method name, the stored values
// and the events. The backend outlives every rig, so stored data and switches carry over between
// rows and tests; rows clear the requests before they count, and friends' data is seeded under
// different ids in each test.
constexpr char kSetMethod[] = "PersonalGamedataServer.SetPlayerDatas";
constexpr char kAllMethod[] = "PersonalGamedataServer.GetPlayerAllDatas";

// Keeps the order and any duplicates, because the limits test depends on which pair comes first.
// The strings go in as C strings, so a key or value would end at an embedded null character.
VelkArray<VelkKeyValue> Pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  VelkArray<VelkKeyValue> out;
  for (const auto& [key, value] : pairs) {
    out.push_back({key.c_str(), value.c_str()});
  }
  return out;
}

// Asks the backend, not the component, so the write must already have run. With a deferring rig
// that means after RunSerial().
std::string StoredValue(uint64_t velk_id, const std::string& key) {
  return friends_test::StoredPlayerData(velk_id, key);
}

// Seeds `velk_id`'s data in the game; a key ending in "!" is a failed entry.
void Seed(uint64_t velk_id,
          const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [key, value] : pairs) {
    // The empty test comes first because back() on an empty string is undefined.
    const bool failed = !key.empty() && key.back() == '!';
    // The marker is cut off before seeding: "a3!" becomes the key "a3" with the failed flag set,
    // while "a4" goes in unchanged and not failed.
    Backend()->SeedPlayerData(kGameId, velk_id,
                              failed ? key.substr(0, key.size() - 1) : key,
                              value, failed);
  }
}

class FriendsMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so neither the lines below nor the test
    // dereferences a null backend.
    ASSERT_NE(Backend(), nullptr);
    // The switches for paging, omitted results and result codes live in the shared backend. A test
    // that ends with one still set would otherwise change the replies of the next test.
    friends_test::ResetPlayerDataSwitches(Backend());
    Backend()->ClearRequests();
  }
};

// Checks each limit at its last accepted value and one step beyond it. Pairs are examined in
// order, so with a long value in the first pair and a long key in the second, the value error is
// returned. The reserved word counts only at the start of a key and in either case: "VELKscore" is
// refused, "my_velk_score" is accepted.
TEST_F(FriendsMetadataTest,
       WritesKeepTheirLimitsAndTheFirstFailingPairDecides) {
  const std::string key256(256, 'k');
  const std::string value1024(1024, 'v');
  std::vector<std::pair<std::string, std::string>> fifty;
  // Makes the keys k0 to k49, so the list is exactly at the limit; k50 below is the fifty-first.
  for (int i = 0; i < 50; ++i) fifty.push_back({"k" + std::to_string(i), "v"});
  auto fifty_one = fifty;
  fifty_one.push_back({"k50", "v"});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool inner_use;
    VelkResult expected;
  } const cases[] = {
      {"50 pairs", fifty, false, kSuccess},
      {"51 pairs", fifty_one, false, kErrorInvalidParam},
      {"no pairs", {}, false, kErrorInvalidParam},
      {"a key of 256", {{key256, "v"}}, false, kSuccess},
      {"a key of 257",
       {{key256 + "k", "v"}},
       false,
       kErrorFriendsMetadataKeyLenInvalid},
      {"a value of 1024", {{"k", value1024}}, false, kSuccess},
      {"a value of 1025",
       {{"k", value1024 + "v"}},
       false,
       kErrorFriendsMetadataValueLenInvalid},
      {"a long value before a long key",
       {{"k", value1024 + "v"}, {key256 + "k", "v"}},
       false,
       kErrorFriendsMetadataValueLenInvalid},
      {"the reserved word in capitals",
       {{"VELKscore", "1"}},
       false,
       kErrorFriendsMetadataKeyInvalid},
      {"the reserved word after others",
       {{"my_velk_score", "1"}},
       false,
       kSuccess},
      {"the reserved word for the library",
       {{"velk_own", "1"}},
       true,
       kSuccess},
  };
  for (const Case& c : cases) {
    // Requests from the previous row would otherwise be counted in this one, and the check for 0
    // or 1 below would fail.
    Backend()->ClearRequests();
    FriendsRig rig;
    auto friends = rig.Make();
    EXPECT_EQ(
        friends->AsyncSetMyMetadata(Pairs(c.pairs), "u", c.inner_use, true),
        c.expected)
        << c.what;
    // A refusal posts nothing; an accepted write reaches the backend.
    EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), c.expected == kSuccess ? 1u : 0u)
        << c.what;
  }
  Backend()->ClearRequests();
  FriendsRig rig;
  // With a pair that would pass every limit, the offline state alone must explain the refusal.
  rig.offline = true;
  EXPECT_EQ(
      rig.Make()->AsyncSetMyMetadata(Pairs({{"k", "v"}}), "", false, true),
      kResultOfflineMode);
  EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), 0u);
}

// Separates the two answers a write gives: the return value says only that it was accepted, and
// the event carries what the backend replied.
TEST_F(FriendsMetadataTest, AWriteReportsItsOutcomeToTheGameOnly) {
  struct Case {
    const char* what;
    // A reply with no result field is not read as result 0; it is reported as a network error.
    bool omit_result;
    uint32_t result;
    VelkResult expected;
  } const cases[] = {
      {"stored", false, 0, kSuccess},
      {"a reply without result", true, 0, kErrorNetworkError},
      {"a non-zero result", false, 2160001,
       static_cast<VelkResult>(kResultReplyFailure)},
  };
  for (const Case& c : cases) {
    // Both switches are set in every row, so a row never inherits the reply of the one before.
    Backend()->SetPlayerDataOmitsResult(c.omit_result);
    Backend()->SetPlayerDataResult(c.result);
    Backend()->ClearRequests();
    FriendsRig rig;
    auto friends = rig.Make();
    // This is kSuccess even in the rows whose reply fails, because the failure is known only from
    // the event.
    ASSERT_EQ(friends->AsyncSetMyMetadata(Pairs({{"level", "7"}}), "mine",
                                          false, true),
              kSuccess);
    auto results = rig.Events<velk_event::VelkFriendsSetMetadataResult>();
    // Fatal, since the lines below index the first element.
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0]->result, c.expected) << c.what;
    EXPECT_STREQ(results[0]->user_data.c_str(), "mine") << c.what;
    EXPECT_EQ(results[0]->velk_id.id, kVelkId);
    // The library's own writes tell the game nothing.
    ASSERT_EQ(
        friends->AsyncSetMyMetadata(Pairs({{"velk_x", "1"}}), "", true, false),
        kSuccess);
    // The rig keeps the events of both writes, so a count still at 1 is the first write's event
    // and shows that the second added none.
    EXPECT_EQ(rig.Events<velk_event::VelkFriendsSetMetadataResult>().size(), 1u)
        << c.what;
  }
  // The backend records a request even when it answers with a failure, so this is the library's
  // own write from the last row.
  const auto sent = FriendsRig::LastRequest<SetPlayerDatasRequest>(kSetMethod);
  EXPECT_EQ(sent.player_id().velkid(), kVelkId);
  EXPECT_EQ(sent.player_id().gameid(), kGameId);
  // Presence and value are checked apart: the flag must be sent explicitly as false, and an unset
  // field would read as false too.
  EXPECT_TRUE(sent.has_notify_friends_when_changed());
  EXPECT_FALSE(sent.notify_friends_when_changed());
  EXPECT_FALSE(sent.has_stamp());
  // The last row left a non-zero result switched on. The reset clears the switches but keeps the
  // stored data, as the next check shows.
  friends_test::ResetPlayerDataSwitches(Backend());
  EXPECT_EQ(StoredValue(kVelkId, "level"), "7");
}

// These calls do no work of their own beyond checking arguments and the offline state. What passes
// is handed to the shared friends code, and its answer is returned unchanged.
TEST_F(FriendsMetadataTest, ReadsAndTheClearAreCheckedThenHandedOn) {
  FriendsRig rig;
  auto friends = rig.Make();
  VelkArray<VelkString> keys;
  // The key list is still empty here, which is refused although the friend id is valid. Once it
  // has two keys, the same call is refused for friend id 0.
  EXPECT_EQ(friends->AsyncGetFriendMetadata(8, keys, "u"), kErrorInvalidParam);
  keys.push_back("level");
  keys.push_back("rank");
  EXPECT_EQ(friends->AsyncGetFriendMetadata(0, keys, "u"), kErrorInvalidParam);
  EXPECT_EQ(friends->AsyncGetInviteCommandLine(0, "u"), kErrorInvalidParam);
  EXPECT_EQ(friends->AsyncQueryFriendPlayedGamesInfo(0, "u"),
            kErrorInvalidParam);
  // All the refusals above must happen before the shared code is reached.
  EXPECT_TRUE(rig.shared_calls.empty());

  // A value the component would not produce itself, so seeing it returned proves that the shared
  // answer is passed through.
  rig.shared_answer = static_cast<VelkResult>(18005);
  EXPECT_EQ(friends->AsyncGetFriendMetadata(8, keys, "a"), 18005);
  EXPECT_EQ(friends->AsyncClearAllMyMetadata("b"), 18005);
  EXPECT_EQ(friends->AsyncGetInviteCommandLine(9, "c"), 18005);
  EXPECT_EQ(friends->AsyncQueryFriendPlayedGamesInfo(10, "d"), 18005);
  using Call = FriendsRig::SharedCall;
  // The last entry is no slip: a query for played games becomes a metadata read for the single key
  // that holds the played-game record.
  const std::vector<Call> expected = {
      {"AsyncGetFriendMetadata", kGameId, kVelkId, 8, {"level", "rank"}, "a"},
      {"AsyncClearAllMyMetadata", kGameId, kVelkId, 0, {}, "b"},
      {"AsyncGetInviteCommandLine", kGameId, kVelkId, 9, {}, "c"},
      {"AsyncGetFriendMetadata",
       kGameId,
       kVelkId,
       10,
       {"velk_meta_data_play_game"},
       "d"},
  };
  // Fatal, because the loop indexes both lists by the same position.
  ASSERT_EQ(rig.shared_calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Call& got = rig.shared_calls[i];
    SCOPED_TRACE(expected[i].operation);
    EXPECT_EQ(got.operation, expected[i].operation);
    EXPECT_EQ(got.game_id, expected[i].game_id);
    EXPECT_EQ(got.velk_id, expected[i].velk_id);
    EXPECT_EQ(got.friend_id, expected[i].friend_id);
    EXPECT_EQ(got.keys, expected[i].keys);
    EXPECT_EQ(got.user_data, expected[i].user_data);
  }

  // Switched on after the component was made, so the state has to be looked up on each call and
  // not remembered from construction.
  rig.offline = true;
  rig.shared_calls.clear();
  EXPECT_EQ(friends->AsyncGetFriendMetadata(8, keys, "a"), kResultOfflineMode);
  EXPECT_EQ(friends->AsyncClearAllMyMetadata("b"), kResultOfflineMode);
  EXPECT_EQ(friends->AsyncGetInviteCommandLine(9, "c"), kResultOfflineMode);
  EXPECT_EQ(friends->AsyncQueryFriendPlayedGamesInfo(10, "d"),
            kResultOfflineMode);
  EXPECT_TRUE(rig.shared_calls.empty());
}

// One call has two effects, a stored value and a message to the platform. The message depends on
// the pipe; the stored value and the result event do not.
TEST_F(FriendsMetadataTest, TheInviteLineIsStoredAndToldToThePlatform) {
  struct Case {
    const char* what;
    std::string line;
    bool pipe_up;
    int source_state;  // 0: no 1007 sent
  } const cases[] = {
      {"a line", "--connect=1 --velk_room_password=s3cret", true, 1},
      {"an empty line", "", true, 2},
      {"the pipe down", "--connect=2", false, 0},
  };
  for (const Case& c : cases) {
    FriendsRig rig;
    rig.pipe_up = c.pipe_up;
    auto friends = rig.Make();
    ASSERT_EQ(friends->AsyncSetInviteCommandLine(c.line.c_str(), "inv"),
              kSuccess)
        << c.what;
    // The line is stored under a key that begins with the reserved word, which the same user's
    // ordinary writes may not use.
    EXPECT_EQ(StoredValue(kVelkId, "velk_friend_commandline"), c.line)
        << c.what;
    auto results = rig.Events<velk_event::VelkFriendsSetMetadataResult>();
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0]->result, kSuccess) << c.what;
    EXPECT_STREQ(results[0]->user_data.c_str(), "inv");
    // With the pipe down the platform message is dropped quietly, and the checks above have
    // already shown that the write and its event still succeed.
    if (c.source_state == 0) {
      EXPECT_TRUE(rig.sent.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(rig.sent.size(), 1u) << c.what;
    // For game 2100 the pipe id is 1500000000 + 2100 = 1500002100.
    EXPECT_EQ(rig.sent[0].first, FriendsPlatformPipeId(kGameId));
    const VelkGameMessage& sent = rig.sent[0].second;
    EXPECT_EQ(sent.cmd(), velk_game_protocol::VELK_GX_UPDATE_GAME_SOURCE_STATE);
    EXPECT_EQ(sent.update_game_source_state().game_id(), kGameId);
    // State 1 goes with a line and state 2 with an empty one; the empty line is still sent to the
    // platform as a message.
    EXPECT_EQ(static_cast<int>(sent.update_game_source_state().source_state()),
              c.source_state)
        << c.what;
    EXPECT_EQ(sent.update_game_source_state().source_param(), c.line);
  }
  // The line is the game's own: no limit, no reserved-prefix test, and the
  // friends are not notified.
  FriendsRig rig;
  auto friends = rig.Make();
  // 2000 characters is well past the 1024 that AsyncSetMyMetadata allows for a value.
  EXPECT_EQ(
      friends->AsyncSetInviteCommandLine(std::string(2000, 'x').c_str(), ""),
      kSuccess);
  EXPECT_FALSE(FriendsRig::LastRequest<SetPlayerDatasRequest>(kSetMethod)
                   .notify_friends_when_changed());
  rig.offline = true;
  EXPECT_EQ(friends->AsyncSetInviteCommandLine("x", ""), kResultOfflineMode);
}

// Always fills the payload, even with a zero friend id. The test builds by hand the notice that
// has a command but no payload.
VelkGameMessage JoinNotice(uint64_t game_id, uint64_t friend_id) {
  VelkGameMessage notice;
  notice.set_cmd(velk_game_protocol::VELK_XG_JOIN_FRIEND_GAME);
  notice.mutable_join_friend_game()->set_game_id(game_id);
  notice.mutable_join_friend_game()->set_friend_velk_id(friend_id);
  return notice;
}

// A join notice names only the game and the friend. The component reads that friend's stored
// command line itself and fires the join event only when it finds one.
TEST_F(FriendsMetadataTest, AJoinRequestHandsTheGameTheFriendsLine) {
  Seed(31, {{"velk_friend_commandline", "--velk_connect_to_roomid=4"}});
  Seed(32, {{"other", "x"}});
  FriendsRig rig;
  auto friends = rig.Make();
  VelkGameMessage no_value;
  no_value.set_cmd(velk_game_protocol::VELK_XG_JOIN_FRIEND_GAME);
  // In turn: another game's id, no friend, a friend with data but no line, a friend with no data
  // seeded, and a notice without payload. Each must end without an event.
  for (const VelkGameMessage& notice :
       {JoinNotice(kGameId + 1, 31), JoinNotice(kGameId, 0),
        JoinNotice(kGameId, 32), JoinNotice(kGameId, 33), no_value}) {
    friends->ReceivePackageFromPlatform(&notice);
  }
  EXPECT_TRUE(rig.events.empty());

  // The same friend as in the first refused notice, now with the right game id, so only the game
  // id explains that refusal.
  const VelkGameMessage notice = JoinNotice(kGameId, 31);
  friends->ReceivePackageFromPlatform(&notice);
  auto joins = rig.Events<velk_event::VelkPlatformNotifyEventJoinGameByUser>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]->result, kSuccess);
  EXPECT_EQ(joins[0]->velk_id_to_join.id, 31u);
  EXPECT_STREQ(joins[0]->commandline_info.c_str(),
               "--velk_connect_to_roomid=4");
  // No call from the game started this, so there is no user data to hand back.
  EXPECT_STREQ(joins[0]->user_data.c_str(), "");
}

// The synchronous read returns its outcome directly, so each failure needs its own code: bad
// arguments, a reply without result and a reply with a non-zero result.
TEST_F(FriendsMetadataTest, SyncLineReadAnswersEachFailure) {
  FriendsRig rig;
  auto friends = rig.Make();
  // A marker value: the last check proves that none of the failing reads touched the caller's
  // string.
  VelkString line("kept");
  EXPECT_EQ(friends->SyncGetInviteCommandLine(0, 31, &line),
            kErrorInvalidParam);
  EXPECT_EQ(friends->SyncGetInviteCommandLine(kGameId, 0, &line),
            kErrorInvalidParam);
  EXPECT_EQ(friends->SyncGetInviteCommandLine(kGameId, 31, nullptr),
            kErrorInvalidParam);
  Backend()->SetPlayerDataOmitsResult(true);
  EXPECT_EQ(friends->SyncGetInviteCommandLine(kGameId, 31, &line),
            kErrorNetworkError);
  // Has to be off again, or the reply would carry no result and the read would answer with the
  // network error instead of the code for a refused reply.
  Backend()->SetPlayerDataOmitsResult(false);
  Backend()->SetPlayerDataResult(7);
  EXPECT_EQ(friends->SyncGetInviteCommandLine(kGameId, 31, &line),
            static_cast<VelkResult>(kResultReplyFailure));
  EXPECT_STREQ(line.c_str(), "kept");
}

// ---- The played-game record ------------------------------------------------

TEST_F(FriendsMetadataTest, TheRecordListsNonZeroRoomsAndNullForNoServer) {
  FriendsRig rig;
  auto friends = rig.Make();
  // A fresh component: the record of nothing.
  ASSERT_EQ(friends->AsyncClearRoomAndGameServerMetadata(), kSuccess);
  // The whole text is compared, so key order, ids written as strings and the final newline all
  // count. An empty list is written as null, not as [].
  EXPECT_EQ(StoredValue(kVelkId, "velk_meta_data_play_game"),
            "{\"game_id\":\"2100\",\"game_server_id\":null,\"room_id\":null,"
            "\"velk_id\":\"5\"}\n");
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(5, true), kSuccess);
  // Room 0 is accepted and answers kSuccess, but it does not appear in the record below.
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(0, true), kSuccess);
  EXPECT_EQ(StoredValue(kVelkId, "velk_meta_data_play_game"),
            "{\"game_id\":\"2100\",\"game_server_id\":null,\"room_id\":[{"
            "\"room_id\":\"5\"}],\"velk_id\":\"5\"}\n");
  const auto sent = FriendsRig::LastRequest<SetPlayerDatasRequest>(kSetMethod);
  EXPECT_FALSE(sent.notify_friends_when_changed());
  // The library's own write: no event for the game.
  EXPECT_TRUE(rig.events.empty());

  ASSERT_EQ(friends->AsyncSetGameServerIdInMetadata(70, true), kSuccess);
  ASSERT_EQ(friends->AsyncSetGameServerIdInMetadata(71, true), kSuccess);
  // Servers 70 and 71 were added and 70 goes again, which leaves 71. The room list is kept apart
  // from the server list and still holds room 5.
  ASSERT_EQ(friends->AsyncSetGameServerIdInMetadata(70, false), kSuccess);
  EXPECT_EQ(StoredValue(kVelkId, "velk_meta_data_play_game"),
            "{\"game_id\":\"2100\",\"game_server_id\":[{\"game_server_id\":"
            "\"71\"}],\"room_id\":[{\"room_id\":\"5\"}],\"velk_id\":\"5\"}\n");
}

// Request counts show which calls reach the backend: the first add does, while the repeated add
// and the removals of unknown ids stop at the component's own lists.
TEST_F(FriendsMetadataTest, AddingTwiceWritesOnceAndRemovingAnAbsentIdIsOne) {
  FriendsRig rig;
  auto friends = rig.Make();
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(5, true), kSuccess);
  // Answers kSuccess although nothing is sent, so a caller cannot tell a repeated add from a first
  // one by the return value.
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(5, true), kSuccess);
  EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), 1u);
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(6, false), kFailure);
  EXPECT_EQ(friends->AsyncSetGameServerIdInMetadata(6, false), kFailure);
  EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), 1u);

  // Offline nothing changes, except that the clear still empties the lists.
  rig.offline = true;
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(6, true), kResultOfflineMode);
  EXPECT_EQ(friends->AsyncClearRoomAndGameServerMetadata(), kResultOfflineMode);
  EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), 1u);
  rig.offline = false;
  // Room 5 was added at the start, so a failed removal here shows that the offline clear did empty
  // the list although it answered kResultOfflineMode.
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(5, false), kFailure);
}

// Adds rooms until the record no longer fits in one metadata value, then checks that the refused
// add was undone in the list as well as not written.
TEST_F(FriendsMetadataTest, AnAddThatWouldPass1024CharactersLeavesTheList) {
  FriendsRig rig;
  auto friends = rig.Make();
  // 20-digit ids take 33 characters each; 29 of them fit, 30 do not.
  uint64_t id = 10000000000000000000ull;
  VelkResult result = kSuccess;
  int added = 0;
  // Each pass uses the next id, so no add is a repeat that would succeed without growing the
  // record. On leaving the loop, id + added is the refused id.
  while ((result = friends->AsyncSetRoomIdInMetadata(id + added, true)) ==
         kSuccess) {
    ++added;
    // Ends the test if the limit is never enforced, where the loop would otherwise not stop. The
    // exact number that fits is not asserted.
    ASSERT_LT(added, 100);
  }
  EXPECT_EQ(result, kErrorFriendsMetadataValueLenInvalid);
  const std::string stored = StoredValue(kVelkId, "velk_meta_data_play_game");
  EXPECT_LE(stored.size(), 1024u);
  // The refused id is not in the list: removing it is refused, and the next
  // write still fits.
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(id + added, false), kFailure);
  EXPECT_EQ(friends->AsyncSetRoomIdInMetadata(id, false), kSuccess);
  // The closing quote ties the match to the end of an id in the record.
  EXPECT_EQ(StoredValue(kVelkId, "velk_meta_data_play_game")
                .find(std::to_string(id) + "\""),
            std::string::npos);
}

// Holds the posted tasks back so that the lists change three times before any write runs: 5, then
// 5 and 6, then 6 alone.
TEST_F(FriendsMetadataTest, RecordWritesRunInOrderAndCarryTheLatestLists) {
  FriendsRig rig;
  rig.defer = true;
  auto friends = rig.Make();
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(5, true), kSuccess);
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(6, true), kSuccess);
  ASSERT_EQ(friends->AsyncSetRoomIdInMetadata(5, false), kSuccess);
  // Three calls leave three tasks; writes waiting in the queue are not merged.
  ASSERT_EQ(rig.serial.size(), 3u);
  // Every write, whichever ran last, holds the lists as they are now.
  rig.RunSerial();
  EXPECT_EQ(FriendsRig::CallsOf(kSetMethod), 3u);
  EXPECT_EQ(StoredValue(kVelkId, "velk_meta_data_play_game"),
            "{\"game_id\":\"2100\",\"game_server_id\":null,\"room_id\":[{"
            "\"room_id\":\"6\"}],\"velk_id\":\"5\"}\n");
}

// ---- Friends' changed metadata ---------------------------------------------

VelkGameMessage PushNotice(const std::string& msg) {
  // The inner notice travels as serialized bytes inside the push message, so the component has to
  // parse twice, and the tests can put broken bytes there.
  VelkGameMessage push;
  push.set_cmd(velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
  push.mutable_push_message()->set_type(1005);
  push.mutable_push_message()->set_msg(msg);
  return push;
}

// Without the list the whole sub-message is absent, which is a different input from a sub-message
// that names no friends. Repeated ids are kept in the order given.
std::string ChangedNotice(int type, const std::vector<uint64_t>& friends,
                          bool with_list = true) {
  PersonalGamedataNotify notice;
  // The cast lets a test send types other than the one for friends' changes.
  notice.set_notify_type(static_cast<EnumPersonalGamedataNotifyType>(type));
  if (with_list) {
    auto* changed = notice.mutable_friend_property_changed();
    changed->set_gameid(kGameId);
    changed->set_xkq_id(900);
    for (uint64_t id : friends) {
      changed->add_friends_changed_properties()->set_friend_velkid(id);
    }
  }
  // The partial form serializes without insisting that every required field is set.
  return notice.SerializePartialAsString();
}

// Turns each pair into "key=value" in its original order, so one comparison covers content, order
// and missing entries.
std::vector<std::string> Keys(const VelkFriendMetadata& metadata) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < metadata.metadatas.size(); ++i) {
    out.push_back(std::string(metadata.metadatas.Item(i).key.c_str()) + "=" +
                  metadata.metadatas.Item(i).value.c_str());
  }
  return out;
}

// A notice says only who changed. The component then reads all data of each named friend, page by
// page, and fires one event per friend in the notice's order.
TEST_F(FriendsMetadataTest, ANoticeRereadsEachFriendInOrderPageByPage) {
  constexpr uint64_t kA = 41;
  constexpr uint64_t kB = 42;
  // Three of A's seven entries must not reach the game: the failed a3 and the two keys containing
  // "velk_". Unlike the write check, this filter looks anywhere in the key and minds case, so
  // "zVELK_" is shown, and "my_velk_x" is hidden although the game may write such a key.
  Seed(kA, {{"a1", "1"},
            {"a2", "2"},
            {"a3!", "3"},
            {"a4", "4"},
            {"my_velk_x", "hidden"},
            {"velk_friend_commandline", "--x"},
            {"zVELK_", "shown"}});
  Seed(kB, {{"b", "9"}});
  Backend()->SetPlayerDataPaging(2, false);
  FriendsRig rig;
  auto friends = rig.Make();
  // A is named twice and is read and reported twice; the component does not merge repeats.
  const VelkGameMessage push = PushNotice(ChangedNotice(1, {kA, kA, kB}));
  friends->ReceivePackageFromPlatform(&push);
  auto changed = rig.Events<velk_event::VelkFriendsMetadataChanged>();
  ASSERT_EQ(changed.size(), 3u);
  const std::vector<uint64_t> order = {kA, kA, kB};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(changed[i]->friends_changed_metadata.size(), 1u);
    EXPECT_EQ(changed[i]->friends_changed_metadata.Item(0).friend_velk_id.id,
              order[i]);
    EXPECT_EQ(changed[i]->result, kSuccess);
    EXPECT_STREQ(changed[i]->user_data.c_str(), "");
  }
  EXPECT_EQ(Keys(changed[0]->friends_changed_metadata.Item(0)),
            (std::vector<std::string>{"a1=1", "a2=2", "a4=4", "zVELK_=shown"}));
  EXPECT_EQ(Keys(changed[2]->friends_changed_metadata.Item(0)),
            (std::vector<std::string>{"b=9"}));
  // Seven nodes in pages of two: four requests for each read of A.
  EXPECT_EQ(FriendsRig::CallsOf(kAllMethod), 4u + 4u + 1u);
  const auto last =
      FriendsRig::LastRequest<GetPlayerAllDatasRequest>(kAllMethod);
  EXPECT_EQ(last.player_id().velkid(), kB);
  EXPECT_EQ(last.player_id().gameid(), kGameId);
  // B's only request is also the first of its read, so the index is sent from the first page on.
  EXPECT_TRUE(last.has_next_index());
  EXPECT_FALSE(last.has_stamp());
}

// Friend 51 has data, so silence comes from the notice itself and not from an empty read.
TEST_F(FriendsMetadataTest, NoticesThatAreNotFriendsChangesReadNothing) {
  Seed(51, {{"a", "1"}});
  const std::string unparsable = "\x08\x03";
  // The first two name a friend but have the wrong type; the next two have the right type but no
  // friend to read.
  const std::string cases[] = {
      ChangedNotice(0, {51}),
      ChangedNotice(2, {51}),
      ChangedNotice(1, {}),
      ChangedNotice(1, {}, /*with_list=*/false),
      unparsable,
      std::string("\x08\x01\x12\x02\x08\x07", 6),  // no account id
  };
  FriendsRig rig;
  auto friends = rig.Make();
  for (const std::string& msg : cases) {
    const VelkGameMessage push = PushNotice(msg);
    friends->ReceivePackageFromPlatform(&push);
  }
  EXPECT_TRUE(rig.events.empty());
  // Nothing is even requested, so such a notice is dropped before any read starts.
  EXPECT_EQ(FriendsRig::CallsOf(kAllMethod), 0u);
}

// A failed read gives no event at all, even when some pages had arrived, so the game never sees
// part of a friend's data as if it were complete.
TEST_F(FriendsMetadataTest, AFriendWhoseReadFailsOrNeverEndsHasNoEvent) {
  Seed(61, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  struct Case {
    const char* what;
    bool repeat_next_index;
    bool omit_result;
    uint32_t result;
    size_t calls;
  } const cases[] = {
      {"a repeating next_index", true, false, 0, 2},
      {"a reply without result", false, true, 0, 1},
      {"a non-zero result", false, false, 2160002, 1},
  };
  for (const Case& c : cases) {
    // With one entry a page, three entries would take three requests. When the index repeats, the
    // read stops after the second reply instead of asking for ever.
    Backend()->SetPlayerDataPaging(1, c.repeat_next_index);
    Backend()->SetPlayerDataOmitsResult(c.omit_result);
    Backend()->SetPlayerDataResult(c.result);
    Backend()->ClearRequests();
    FriendsRig rig;
    auto friends = rig.Make();
    // The same friend twice, so a failure of the first read would show if it also cancelled the
    // second. The repeating row expects 2 * 2 = 4 requests, the others 2.
    const VelkGameMessage push = PushNotice(ChangedNotice(1, {61, 61}));
    friends->ReceivePackageFromPlatform(&push);
    EXPECT_TRUE(rig.events.empty()) << c.what;
    // Each friend is tried on its own.
    EXPECT_EQ(FriendsRig::CallsOf(kAllMethod), 2 * c.calls) << c.what;
  }
}

}  // namespace
}  // namespace velk
