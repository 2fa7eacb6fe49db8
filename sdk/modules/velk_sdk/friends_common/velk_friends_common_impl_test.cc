// The friends metadata service against the sandbox's personal game-data
// service, reached as the friends component reaches it.
#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk/friends_common/lookup_test_support.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using lookup_test::EventCatcher;
using lookup_test::kFriend;
using lookup_test::kGame;
using lookup_test::kPlayer;

// An internal object: no table of operations, only its implementation.
static_assert(!std::is_polymorphic_v<VelkFriendsCommonImpl>);
// The object is exactly as large as one shared pointer; a data member added beside it would fail
// this check at compile time.
static_assert(sizeof(VelkFriendsCommonImpl) == sizeof(std::shared_ptr<int>));

constexpr char kGetDatas[] = "PersonalGamedataServer.GetPlayerDatas";
constexpr char kClearDatas[] = "PersonalGamedataServer.ClearPlayerDatas";

// Keeps the given order and any duplicates. An empty vector gives the empty list that is typed as
// kInvalid and refused as an argument further down.
VelkArray<VelkString> Keys(const std::vector<const char*>& keys) {
  VelkArray<VelkString> list;
  for (const char* key : keys) list.push_back(VelkString(key));
  return list;
}

std::string Str(const VelkString& text) { return text.c_str(); }

// Copies into a standard vector so that a whole id list can be compared, order included, in a
// single expectation.
std::vector<uint64_t> Ids(const VelkArray<uint64_t>& ids) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < ids.size(); ++i) out.push_back(ids.Item(i));
  return out;
}

// A default-constructed object carries no implementation, unlike the one from Instance() that the
// fixture uses. The arguments are ones the working service accepts, so kFailure can only come from
// the absent implementation and not from an argument check.
TEST(VelkFriendsCommonImplTest, WithoutImplementationEveryOperationAnswersOne) {
  VelkFriendsCommonImpl bare;
  const VelkString user_data("data");
  struct Case {
    const char* operation;
    std::function<VelkResult()> call;
  } cases[] = {
      {"AsyncGetFriendMetadata",
       [&] {
         return bare.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                            Keys({kPlayedGameKey}), user_data);
       }},
      {"AsyncClearAllMyMetadata",
       [&] { return bare.AsyncClearAllMyMetadata(kGame, kPlayer, user_data); }},
      {"AsyncGetInviteCommandLine",
       [&] {
         return bare.AsyncGetInviteCommandLine(kGame, kPlayer, kFriend,
                                               user_data);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), kFailure) << c.operation;
}

// The type decides which event a lookup ends in. Only a list of exactly one key, equal to a
// reserved key letter for letter, gets a special type: "Velk_friend_commandline" with a capital V
// is ordinary metadata, and so are the two reserved keys together. An empty list is kInvalid.
TEST(FriendMetadataTypeTest, KeyListsAreTypedByTheirOneReservedKey) {
  struct Case {
    std::vector<const char*> keys;
    FriendMetadataType type;
  } cases[] = {
      {{}, FriendMetadataType::kInvalid},
      {{"velk_friend_commandline"}, FriendMetadataType::kInviteCommandLine},
      {{"velk_meta_data_play_game"}, FriendMetadataType::kPlayedGames},
      {{"Velk_friend_commandline"}, FriendMetadataType::kMetadata},
      {{"level"}, FriendMetadataType::kMetadata},
      {{"velk_friend_commandline", "velk_meta_data_play_game"},
       FriendMetadataType::kMetadata},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFriendMetadataType(Keys(c.keys)), c.type)
        << c.keys.size() << " keys";
  }
}

// A record needs an object at the root with both game_id and velk_id present; their values may be
// of the wrong type, so true as velk_id still gives a record with friend 0. Text ids are read up
// to the first character that is no digit: " 12" gives 12, "44x" gives 44, "-1" becomes UINT64_MAX
// and twenty nines stop at INT64_MAX. In a room array only objects that hold an id count, so "3"
// and {} are passed over.
TEST(FriendPlayedGamesTest, OneValueGivesAtMostOneRecord) {
  struct Case {
    const char* what;
    const char* text;
    bool record;
    uint64_t game_id;
    uint64_t friend_id;
    std::vector<uint64_t> rooms;
    std::vector<uint64_t> servers;
  } cases[] = {
      {"rooms as objects, others skipped",
       R"({"game_id":"7","velk_id":"9","room_id":[{"room_id":"5"},{},"3"],)"
       R"("game_server_id":null})",
       true,
       7,
       9,
       {5},
       {}},
      {"an empty text id is room 0",
       R"({"game_id":"7","velk_id":"9","room_id":""})",
       true,
       7,
       9,
       {0},
       {}},
      {"a number id reads as 0",
       R"({"game_id":"7","velk_id":"9","room_id":5})",
       true,
       7,
       9,
       {0},
       {}},
      {"single texts, blanks and sign",
       R"({"game_id":" 12","velk_id":"-1","game_server_id":"44x"})",
       true,
       12,
       UINT64_MAX,
       {},
       {44}},
      {"server objects, comments allowed",
       "// friend\n{\"game_id\":\"1\",\"velk_id\":\"2\","
       "\"game_server_id\":[{\"game_server_id\":\"8\"}],\"room_id\":[]}",
       true,
       1,
       2,
       {},
       {8}},
      {"huge ids saturate",
       R"({"game_id":"99999999999999999999","velk_id":true})",
       true,
       INT64_MAX,
       0,
       {},
       {}},
      {"an array root",
       R"([{"game_id":"7","velk_id":"9"}])",
       false,
       0,
       0,
       {},
       {}},
      {"no velk_id", R"({"game_id":"7"})", false, 0, 0, {}, {}},
      {"no game_id", R"({"velk_id":"9"})", false, 0, 0, {}, {}},
      {"null root", "null", false, 0, 0, {}, {}},
      {"empty text", "", false, 0, 0, {}, {}},
      {"not JSON", "{\"game_id\":", false, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case has its own list, so the size below counts the records of this one text only.
    VelkArray<VelkFriendPlayedGameInfo> list;
    ParseQueryFriendPlayedGamesResult(c.text, &list);
    ASSERT_EQ(list.size(), c.record ? 1u : 0u) << c.what;
    // Without a record there is no Item(0) to look at.
    if (!c.record) continue;
    const VelkFriendPlayedGameInfo& info = list.Item(0);
    EXPECT_EQ(info.game_id.id, c.game_id) << c.what;
    EXPECT_EQ(info.friend_id.id, c.friend_id) << c.what;
    EXPECT_EQ(Ids(info.room_id_list), c.rooms) << c.what;
    EXPECT_EQ(Ids(info.game_server_id_list), c.servers) << c.what;
    // The two flags follow the lists and not the ids in them: an empty text as room_id gives the
    // list {0}, so in_room is true although the room is 0, while an empty array leaves it false.
    EXPECT_EQ(info.in_room, !c.rooms.empty()) << c.what;
    EXPECT_EQ(info.in_game_server, !c.servers.empty()) << c.what;
    // None of the texts names a play state, so 1 is a value the parser fills in by itself.
    EXPECT_EQ(info.friend_played_game_play_state, 1) << c.what;
  }
}

class FriendsMetadataTest : public lookup_test::LookupBackendTest {
 protected:
  // Taken from Instance() because an object constructed here would have no implementation and
  // would answer kFailure to each call.
  VelkFriendsCommonImpl& service_ = VelkFriendsCommonImpl::Instance();
};

// Calls the same operation three times with different key lists and waits for the matching event
// each time before going on. That order lets the counts at the end show that no call fired a
// second, unrelated event.
TEST_F(FriendsMetadataTest, EachKeyListFiresItsOwnEvent) {
  backend_->SeedPlayerData(kGame, kFriend, kFriendCommandLineKey,
                           "--velk_connect_to_roomid=5");
  backend_->SeedPlayerData(kGame, kFriend, kPlayedGameKey,
                           R"({"game_id":"2100","velk_id":"9","room_id":)"
                           R"([{"room_id":"5"}],"game_server_id":null})");
  // The catchers are in place before the first call, so an event that arrives quickly still finds
  // its listener.
  EventCatcher<velk_event::VelkFriendsGetMetadataResult> metadata;
  EventCatcher<velk_event::VelkFriendsGetInviteCommandLine> command_lines;
  EventCatcher<velk_event::VelkFriendsQueryFriendPlayedGamesResult> played;

  ASSERT_EQ(service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                            Keys({kFriendCommandLineKey}),
                                            VelkString("u1")),
            kSuccess);
  ASSERT_TRUE(command_lines.Wait());
  auto line = command_lines.Last();
  EXPECT_EQ(line.result, kSuccess);
  EXPECT_EQ(Str(line.invite_command_line), "--velk_connect_to_roomid=5");
  // The event names both sides: friend_id is the user whose data was read, velk_id the caller.
  // They are easy to swap, as both are plain 64-bit ids in the call.
  EXPECT_EQ(line.friend_id.id, kFriend);
  EXPECT_EQ(line.velk_id.id, kPlayer);
  EXPECT_EQ(line.game_id.id, kGame);
  // The caller's text comes back unchanged, which is how an answer can be matched to its call.
  EXPECT_EQ(Str(line.user_data), "u1");

  ASSERT_EQ(
      service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                      Keys({kPlayedGameKey}), VelkString("u2")),
      kSuccess);
  ASSERT_TRUE(played.Wait());
  auto games = played.Last();
  EXPECT_EQ(games.result, kSuccess);
  // Has to be an ASSERT: the next line reads Item(0), which exists only if the stored text gave a
  // record.
  ASSERT_EQ(games.friend_played_games_info_list.size(), 1u);
  EXPECT_EQ(Ids(games.friend_played_games_info_list.Item(0).room_id_list),
            std::vector<uint64_t>{5});

  // Two reserved keys in one list lose their special meaning, so the stored texts come back
  // unparsed as key and value pairs.
  ASSERT_EQ(
      service_.AsyncGetFriendMetadata(
          kGame, kPlayer, kFriend,
          Keys({kFriendCommandLineKey, kPlayedGameKey}), VelkString("u3")),
      kSuccess);
  ASSERT_TRUE(metadata.Wait());
  auto both = metadata.Last();
  EXPECT_EQ(both.result, kSuccess);
  // The entries stand in the order in which the keys were asked for, command line first.
  ASSERT_EQ(both.friend_kvs.size(), 2u);
  EXPECT_EQ(Str(both.friend_kvs.Item(0).key), kFriendCommandLineKey);
  EXPECT_EQ(Str(both.friend_kvs.Item(1).key), kPlayedGameKey);
  // Both counts are still 1 from the first two calls: the third asked for the same keys but
  // reached the metadata event alone.
  EXPECT_EQ(command_lines.size(), 1u);
  EXPECT_EQ(played.size(), 1u);

  // One request per call, in call order, so index 2 is the lookup with two keys.
  auto sent = Sent<GetPlayerDatasRequest>(kGetDatas);
  ASSERT_EQ(sent.size(), 3u);
  // The request names the friend as the player whose data is wanted, not the caller.
  EXPECT_EQ(sent[2].player_id().velkid(), kFriend);
  EXPECT_EQ(sent[2].player_id().gameid(), kGame);
  ASSERT_EQ(sent[2].key_list_size(), 2);
  // Presence is tested and not the value, so a common_value sent with its default would fail here
  // too.
  EXPECT_FALSE(sent[2].key_list(0).has_common_value());
}

// One bad entry does not fail the lookup. For the keys a, b and c the answer holds three entries,
// and the middle one has an error code with an empty key. Its position is then the only link to
// the key that was asked for, so a failed entry must not be dropped from the list.
TEST_F(FriendsMetadataTest, AFailedEntryKeepsItsPlaceWithoutKeyOrValue) {
  backend_->SeedPlayerData(kGame, kFriend, "a", "1");
  backend_->SeedPlayerData(kGame, kFriend, "b", "2", /*failed=*/true);
  backend_->SeedPlayerData(kGame, kFriend, "c", "3");
  EventCatcher<velk_event::VelkFriendsGetMetadataResult> metadata;
  ASSERT_EQ(service_.AsyncGetFriendMetadata(
                kGame, kPlayer, kFriend, Keys({"a", "b", "c"}), VelkString()),
            kSuccess);
  ASSERT_TRUE(metadata.Wait());
  auto got = metadata.Last();
  EXPECT_EQ(got.result, kSuccess);
  ASSERT_EQ(got.friend_kvs.size(), 3u);
  const std::pair<VelkResult, const char*> expected[] = {
      {kSuccess, "a"},
      {kErrorGameServerGetMetadataFailed, ""},
      {kSuccess, "c"}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.friend_kvs.Item(i).error_code, expected[i].first) << i;
    EXPECT_EQ(Str(got.friend_kvs.Item(i).key), expected[i].second) << i;
  }
  // The "2" stored for the failed entry is held back, and "3" at index 2 shows that the entries
  // after it have not moved up.
  EXPECT_EQ(Str(got.friend_kvs.Item(1).value), "");
  EXPECT_EQ(Str(got.friend_kvs.Item(2).value), "3");
}

// Runs both operations through two kinds of failure: an exchange that breaks down and a reply in
// which the backend refuses. The calls still answer kSuccess, since they only tell that the lookup
// was started; the failure shows in the event's result, with no data beside it. The refusal with 3
// arrives as 13, so it can be told from kErrorNetworkError.
TEST_F(FriendsMetadataTest, BackendFailuresReachTheEventWithEmptyData) {
  backend_->SeedPlayerData(kGame, kFriend, "a", "1");
  backend_->SeedPlayerData(kGame, kFriend, kFriendCommandLineKey, "--x");
  struct Case {
    const char* what;
    // Puts the backend into the failing state. It runs again before the second operation because
    // the failures ordered from FailNext are counted and may be used up by the first.
    std::function<void()> bend;
    VelkResult result;
  } cases[] = {
      {"exchange fails",
       [] { backend_->FailNext(sandbox::BackendFailure::kStatus502, 3); },
       kErrorNetworkError},
      {"backend refuses", [] { backend_->SetPlayerDataResult(3); },
       static_cast<VelkResult>(13)},
  };
  EventCatcher<velk_event::VelkFriendsGetMetadataResult> metadata;
  EventCatcher<velk_event::VelkFriendsGetInviteCommandLine> command_lines;
  // The catchers live through both cases and Wait(n) asks for n events in total, so the first case
  // waits for 1 and the second for 2. Waiting for 1 again would be met by the old event.
  size_t round = 0;
  for (const Case& c : cases) {
    ++round;
    c.bend();
    ASSERT_EQ(service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                              Keys({"a"}), VelkString()),
              kSuccess);
    ASSERT_TRUE(metadata.Wait(round)) << c.what;
    EXPECT_EQ(metadata.Last().result, c.result) << c.what;
    EXPECT_EQ(metadata.Last().friend_kvs.size(), 0u) << c.what;
    c.bend();
    ASSERT_EQ(service_.AsyncGetInviteCommandLine(kGame, kPlayer, kFriend,
                                                 VelkString()),
              kSuccess);
    ASSERT_TRUE(command_lines.Wait(round)) << c.what;
    EXPECT_EQ(command_lines.Last().result, c.result) << c.what;
    EXPECT_EQ(Str(command_lines.Last().invite_command_line), "") << c.what;
    // Takes back the refusal, which would otherwise stay set for later lookups on this backend.
    // After the first case it changes nothing.
    backend_->SetPlayerDataResult(0);
  }
}

// Nothing stored under the one key asked for: an empty answer, not a read
// past the reply's end; a failed entry is not an empty command line.
TEST_F(FriendsMetadataTest, OneKeyReadsWithoutTheirEntry) {
  // An id under which nothing is stored until the seed further down, so the first two lookups find
  // no entry at all.
  const uint64_t nobody = (1ull << 52) | 77;
  EventCatcher<velk_event::VelkFriendsGetInviteCommandLine> command_lines;
  EventCatcher<velk_event::VelkFriendsQueryFriendPlayedGamesResult> played;
  ASSERT_EQ(
      service_.AsyncGetInviteCommandLine(kGame, kPlayer, nobody, VelkString()),
      kSuccess);
  // Runs alongside the lookup before it; the two end in different events, so either may finish
  // first.
  ASSERT_EQ(service_.AsyncGetFriendMetadata(
                kGame, kPlayer, nobody, Keys({kPlayedGameKey}), VelkString()),
            kSuccess);
  ASSERT_TRUE(command_lines.Wait());
  ASSERT_TRUE(played.Wait());
  // A key that was never stored is no error: the result is kSuccess with an empty text, or with an
  // empty list of games.
  EXPECT_EQ(command_lines.Last().result, kSuccess);
  EXPECT_EQ(Str(command_lines.Last().invite_command_line), "");
  EXPECT_EQ(played.Last().result, kSuccess);
  EXPECT_EQ(played.Last().friend_played_games_info_list.size(), 0u);

  // The entry now exists but is marked as failed. The text handed out is empty in both situations,
  // so the result is what tells them apart.
  backend_->SeedPlayerData(kGame, nobody, kFriendCommandLineKey, "--x",
                           /*failed=*/true);
  ASSERT_EQ(
      service_.AsyncGetInviteCommandLine(kGame, kPlayer, nobody, VelkString()),
      kSuccess);
  // Waits for the second event. A plain Wait() would already be satisfied by the first, and Last()
  // could then still show the earlier kSuccess.
  ASSERT_TRUE(command_lines.Wait(2));
  EXPECT_EQ(command_lines.Last().result, kErrorGameServerGetMetadataFailed);
  EXPECT_EQ(Str(command_lines.Last().invite_command_line), "");
}

// Follows the clearing from the call through the single request to the backend's store, with
// "level" seeded so that there is something to remove.
TEST_F(FriendsMetadataTest, ClearAllTellsFriendsAndEmptiesTheOwnData) {
  backend_->SeedPlayerData(kGame, kPlayer, "level", "3");
  EventCatcher<velk_event::VelkFriendsClearMetadataResult> cleared;
  ASSERT_EQ(service_.AsyncClearAllMyMetadata(kGame, kPlayer, VelkString("c")),
            kSuccess);
  ASSERT_TRUE(cleared.Wait());
  EXPECT_EQ(cleared.Last().result, kSuccess);
  EXPECT_EQ(Str(cleared.Last().user_data), "c");
  auto sent = Sent<ClearPlayerDatasRequest>(kClearDatas);
  ASSERT_EQ(sent.size(), 1u);
  // Presence and value are checked separately: the flag has to be sent, and sent as true.
  EXPECT_TRUE(sent[0].has_notify_friends_when_changed());
  EXPECT_TRUE(sent[0].notify_friends_when_changed());
  // The field has to stay unset; sending it as false would fail here as well.
  EXPECT_FALSE(sent[0].has_only_custom());
  EXPECT_EQ(sent[0].player_id().velkid(), kPlayer);
  // Read after the event, so success was reported for data that is already gone.
  EXPECT_TRUE(backend_->PlayerData(kGame, kPlayer).empty());
}

// Each call in the table has one bad argument and is made twice. Offline it answers with the
// offline code although the argument is just as bad, which shows that the offline check comes
// first; online the same call answers kErrorInvalidParam.
TEST_F(FriendsMetadataTest, ArgumentsAreCheckedAfterOfflineMode) {
  const VelkString u;
  struct Case {
    const char* what;
    std::function<VelkResult()> call;
    VelkResult online;
  } cases[] = {
      {"metadata, game 0",
       [&] {
         return service_.AsyncGetFriendMetadata(0, kPlayer, kFriend,
                                                Keys({"a"}), u);
       },
       kErrorInvalidParam},
      {"metadata, friend 0",
       [&] {
         return service_.AsyncGetFriendMetadata(kGame, kPlayer, 0, Keys({"a"}),
                                                u);
       },
       kErrorInvalidParam},
      {"metadata, no keys",
       [&] {
         return service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                                Keys({}), u);
       },
       kErrorInvalidParam},
      {"clear, own id 0",
       [&] { return service_.AsyncClearAllMyMetadata(kGame, 0, u); },
       kErrorInvalidParam},
      {"command line, own id 0",
       [&] { return service_.AsyncGetInviteCommandLine(kGame, 0, kFriend, u); },
       kErrorInvalidParam},
  };
  for (const Case& c : cases) {
    // Offline comes first and online second, so each round leaves the process online, as the
    // lookup after the loop needs.
    VelkSDKGlobal::Instance().SetPlatformSystemState(
        lookup_test::kPlatformOffline);
    EXPECT_EQ(c.call(), static_cast<VelkResult>(kResultOfflineMode)) << c.what;
    VelkSDKGlobal::Instance().SetPlatformSystemState(
        lookup_test::kPlatformOnline);
    EXPECT_EQ(c.call(), c.online) << c.what;
  }
  // Neither refusal sends anything. This has to be checked before the valid lookup below, which
  // does make a request.
  EXPECT_TRUE(backend_->Calls().empty());

  // The command line is read for whatever game is named, even none.
  EventCatcher<velk_event::VelkFriendsGetInviteCommandLine> command_lines;
  ASSERT_EQ(service_.AsyncGetInviteCommandLine(0, kPlayer, kFriend, u),
            kSuccess);
  ASSERT_TRUE(command_lines.Wait());
  auto sent = Sent<GetPlayerDatasRequest>(kGetDatas);
  ASSERT_EQ(sent.size(), 1u);
  // The 0 goes to the backend as it is and is not replaced by another game id.
  EXPECT_EQ(sent[0].player_id().gameid(), 0u);
}

// Stores a recognizable text in each of three places a value can take: a command line, an ordinary
// key and a field inside the played-game JSON. All three are then read back while the process log
// is captured.
TEST_F(FriendsMetadataTest, NoStoredValueReachesTheLog) {
  // Starts before the lookups so that their log lines are captured; without a running reader the
  // search for SECRET would prove nothing.
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  backend_->SeedPlayerData(kGame, kFriend, kFriendCommandLineKey,
                           "--velk_room_password=SECRET-PW-1");
  backend_->SeedPlayerData(kGame, kFriend, "note", "SECRET-NOTE-2");
  backend_->SeedPlayerData(kGame, kFriend, kPlayedGameKey,
                           R"({"game_id":"1","velk_id":"SECRET-GAME-3"})");
  EventCatcher<velk_event::VelkFriendsGetMetadataResult> metadata;
  EventCatcher<velk_event::VelkFriendsGetInviteCommandLine> command_lines;
  EventCatcher<velk_event::VelkFriendsQueryFriendPlayedGamesResult> played;
  // The answers of the three calls are not looked at here, since a call that did not start would
  // leave its event missing in the wait below.
  service_.AsyncGetInviteCommandLine(kGame, kPlayer, kFriend, VelkString());
  service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                  Keys({"note", kFriendCommandLineKey}),
                                  VelkString());
  service_.AsyncGetFriendMetadata(kGame, kPlayer, kFriend,
                                  Keys({kPlayedGameKey}), VelkString());
  ASSERT_TRUE(metadata.Wait() && command_lines.Wait() && played.Wait());
  const std::string text = log.ReadThrough("friends-metadata-log-marker");
  // These two lines must be found to show that the lookups did write to the captured log.
  // Otherwise an empty text would pass the last check.
  EXPECT_NE(text.find("DoGetFriendMetadata, list_size"), std::string::npos);
  EXPECT_NE(text.find("json_value length"), std::string::npos);
  // The three stored values share this word, so one search covers them all.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace velk
