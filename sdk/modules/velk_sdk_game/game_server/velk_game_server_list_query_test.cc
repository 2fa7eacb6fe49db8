// The server-list query and a server's player list: the public filters and
// sorters as the backend receives them, the reply as the game receives it,
// and the queries against servers listed on the sandbox backend.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_list_convert.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_object_rig.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::ServerObjectRig;
using velk_event::GetGameServerListResult;
using velk_event::GetGameServerPlayerListResult;

constexpr uint64_t kOwner = 4300;
constexpr uint64_t kGame = 2146;  // its own: servers of other tests stay listed
constexpr char kList[] = "GameServerServer.GetGameServerList";
constexpr char kPlayers[] = "GameServerServer.GetPlayerList";

// Copies the repeated field into a vector, so a test can compare all values, their order and their
// number in one expectation.
std::vector<std::string> Strings(const FilterOfGameServerList& condition) {
  return {condition.comparison_string().begin(),
          condition.comparison_string().end()};
}
std::vector<int64_t> Ints(const FilterOfGameServerList& condition) {
  return {condition.comparison_int().begin(), condition.comparison_int().end()};
}

// Plays one owner in one game: the rig stands in for the surroundings of the helper under test,
// and requests can be read back from the sandbox backend.
class ListQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion, because the helper below is built from the rig's state and would be of no
    // use if the start failed.
    ASSERT_TRUE(rig_.StartAsPlayer(kOwner, kGame));
    helper_ = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    helper_->Init();
  }
  void TearDown() override {
    // Releases the servers that Listed created and then empties the game ticket slot, so the next
    // test does not start with this one's ticket.
    for (IVelkGameServer* server : servers_) server->Release();
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // The defaults give a window that the index check accepts, so a test about filters or sorters
  // need not name one. The text "u" is what the events are later expected to carry back.
  VelkResult Query(const VelkArray<GameServerListFilter>& filters,
                   const VelkArray<GameServerListSorter>& sorters = {},
                   uint32_t start = 0, uint32_t end = 10) {
    return helper_->AsyncGetGameServerList(start, end, filters, sorters,
                                           VelkString("u"));
  }
  VelkResult QueryOne(const GameServerListFilter& filter) {
    VelkArray<GameServerListFilter> filters;
    filters.push_back(filter);
    return Query(filters);
  }
  // The request the backend received last.
  GetGameServerListRequest LastSent() {
    auto sent = velk::testing::SentRequests<GetGameServerListRequest>(
        *GameServerBackend(), kList);
    // With nothing sent, a default request comes back instead of a read past the end, so tests
    // check the query's result before they use it.
    return sent.empty() ? GetGameServerListRequest() : sent.back();
  }
  // The conditions of the last request's only group.
  std::vector<FilterOfGameServerList> Conditions() {
    GetGameServerListRequest sent = LastSent();
    // Anything but a single group gives an empty list, which makes the caller's size check fail
    // instead of letting it read the wrong group.
    if (sent.filter().or_filter_size() != 1) return {};
    const auto& group = sent.filter().or_filter(0).and_filter();
    return {group.begin(), group.end()};
  }
  // A listed server of this process's owner, with `players` joined.
  IVelkGameServer* Listed(const char* name, const char* map,
                          std::vector<uint64_t> players = {}) {
    IVelkGameServer* server = helper_->AsyncCreateGameServer(
        CreateGameServerOptions(), VelkString(name), VelkString());
    // Stored before the expectations below, so TearDown releases the server even if one of them
    // fails.
    servers_.push_back(server);
    // The map has to be set before registering, because registration copies the properties it
    // sends.
    server->SetMapName(VelkString(map));
    // This kSuccess only says that the registration was posted. That the server is really listed
    // shows in the queries that find it.
    EXPECT_EQ(server->RegisterToGameServerList(), kSuccess);
    VelkArray<GameServerPlayerInfo> joined;
    for (uint64_t id : players) {
      GameServerPlayerInfo player;
      player.member_id = VelkID(id);
      player.member_nickname = VelkString(("p" + std::to_string(id)).c_str());
      // The score follows from the id, so a test can tell whose score it reads: player 1001 has
      // 10010.
      player.member_score = static_cast<int64_t>(id) * 10;
      joined.push_back(player);
    }
    // A server without players reports no join at all, not an empty one.
    if (!players.empty()) server->ReportPlayerJoinGameServer(joined);
    return server;
  }
  // The pointers lead to events recorded by the rig, so they are read, not deleted, by the tests.
  std::vector<GetGameServerListResult*> ListEvents() {
    return rig_.base.EventsOf<GetGameServerListResult>(
        kVelkEventGameServerListResult);
  }
  std::vector<GetGameServerPlayerListResult*> PlayerEvents() {
    return rig_.base.EventsOf<GetGameServerPlayerListResult>(
        kVelkEventGameServerPlayerListResult);
  }

  // Declared first and so destroyed last: the helper is built on the rig's surroundings and goes
  // away before them.
  ServerObjectRig rig_;
  std::shared_ptr<VelkGameServerHelper::Pimpl> helper_;
  std::vector<IVelkGameServer*> servers_;
};

// The rows sit on both sides of the check. 0..0 fails because the end is 0, 5..5 passes because
// equal bounds are allowed, and 6..5 fails because it runs backwards.
TEST_F(ListQueryTest, TheIndexWindowMustEndAfterItsStart) {
  struct Case {
    uint32_t start, end;
    VelkResult result;
  } const kCases[] = {{0, 0, kErrorInvalidParam},
                      {5, 5, kSuccess},
                      {6, 5, kErrorInvalidParam},
                      {0, 20, kSuccess}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // Events and requests are cleared for each case, so the counts below are this case's own.
    // Records are not cleared, so they are counted from qos_before.
    rig_.base.ClearEvents();
    GameServerBackend()->ClearRequests();
    const size_t qos_before = rig_.Qos().size();
    EXPECT_EQ(Query({}, {}, c.start, c.end), c.result);
    const bool posted = c.result == kSuccess;
    // Checked straight after Query without a wait, so the test relies on the rig having run the
    // posted task by then.
    EXPECT_EQ(CallsOf(kList).size(), posted ? 1u : 0u);
    ASSERT_EQ(ListEvents().size(), posted ? 1u : 0u);
    // Accepted or refused, a query leaves exactly one record.
    ASSERT_EQ(rig_.Qos().size(), qos_before + 1);
    const qos::QosRecord record = rig_.Qos().back();
    EXPECT_EQ(record.qos_id, 9185);
    if (posted) {
      EXPECT_EQ(ListEvents()[0]->start_index, static_cast<int32_t>(c.start));
      EXPECT_EQ(ListEvents()[0]->end_index, static_cast<int32_t>(c.end));
      // A query that reached the backend has five values: kind, status, result, elapsed time and
      // error. The elapsed time varies, so only the first two are compared.
      ASSERT_EQ(record.int_values.size(), 5u);
      EXPECT_EQ(record.int_values[0], 1);
      EXPECT_EQ(record.int_values[1], 1);
    } else {
      // A refusal stops after kind 1, status 2 and result 1, as SendListFailureQos builds it.
      EXPECT_EQ(record.int_values, (std::vector<int32_t>{1, 2, 1}));
    }
  }
}

// Both queries must return before they post. The count of posts is checked as well as the events,
// because a posted task that fired nothing would otherwise go unnoticed.
TEST_F(ListQueryTest, OfflineAnswersEightAndPostsNothing) {
  rig_.offline = true;
  EXPECT_EQ(Query({}), 8);
  EXPECT_EQ(helper_->AsyncGetGameServerPlayerList(VelkID(5), VelkString()), 8);
  EXPECT_EQ(rig_.base.posts, 0);
  EXPECT_TRUE(rig_.base.Ids().empty());
}

TEST_F(ListQueryTest, WithoutFiltersAnEmptyFilterIsStillSent) {
  ASSERT_EQ(Query({}), kSuccess);
  std::vector<sandbox::DecodedCall> calls = CallsOf(kList);
  ASSERT_EQ(calls.size(), 1u);
  // In the protobuf wire format 0x1a is field 3 with wire type 2, since 3 * 8 + 2 = 26, and the
  // zero after it is the length of an empty message. The explicit length 2 is needed because the
  // literal contains a zero byte.
  EXPECT_NE(calls[0].body.find(std::string("\x1a\x00", 2)), std::string::npos);
  GetGameServerListRequest sent = LastSent();
  // Presence and emptiness are checked separately: a missing filter would also have no groups.
  EXPECT_TRUE(sent.has_filter());
  EXPECT_EQ(sent.filter().or_filter_size(), 0);
  EXPECT_EQ(sent.sorter_size(), 0);
  EXPECT_EQ(sent.game_id(), kGame);
  EXPECT_FALSE(sent.stamp().session_id().guid().empty());
}

// An untouched filter still counts as a group of its own, and its friend setting is sent although
// no condition is.
TEST_F(ListQueryTest, AFilterOfDefaultsIsOneGroupWithCreatedByFriendOnly) {
  ASSERT_EQ(QueryOne(GameServerListFilter()), kSuccess);
  GetGameServerListRequest sent = LastSent();
  ASSERT_EQ(sent.filter().or_filter_size(), 1);
  const AndFilterOfGameServerList& group = sent.filter().or_filter(0);
  EXPECT_EQ(group.and_filter_size(), 0);
  EXPECT_EQ(group.created_by_friend(), 2);
  EXPECT_FALSE(group.has_filter_friend());
}

// Each row sets one field and names the single condition expected from it. Value type 1 is text
// and 2 is a whole number; comparison 3 is equality, while 10 and 11 are the two tag comparisons.
TEST_F(ListQueryTest, EachFixedConditionBecomesOneCondition) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(GameServerListFilter*);
    const char* key;
    int32_t value_type, comparison;
    std::vector<std::string> strings;
    std::vector<int64_t> ints;
  } const kCases[] = {
      {"owner",
       [](GameServerListFilter* f) { f->owner_id = VelkID(77); },
       "velk_gameserver_owner_velkid",
       2,
       3,
       {},
       {77}},
      {"dedicated",
       [](GameServerListFilter* f) { f->filter_dedicated_server = 1; },
       "velk_gameserver_isdelicate",
       2,
       3,
       {},
       {1}},
      {"not dedicated",
       [](GameServerListFilter* f) { f->filter_dedicated_server = 0; },
       "velk_gameserver_isdelicate",
       2,
       3,
       {},
       {0}},
      {"name",
       [](GameServerListFilter* f) {
         f->filter_game_server_name = VelkString("arena");
       },
       "velk_gameserver_servername",
       1,
       3,
       {"arena"},
       {}},
      {"zone",
       [](GameServerListFilter* f) { f->filter_zone_id = 12; },
       "velk_gameserver_zoneid",
       2,
       3,
       {},
       {12}},
      {"map",
       [](GameServerListFilter* f) {
         f->filter_game_server_map = VelkString("dust");
       },
       "velk_gameserver_mapname",
       1,
       3,
       {"dust"},
       {}},
      {"host",
       [](GameServerListFilter* f) {
         f->filter_game_server_host = VelkString("h:1");
       },
       "velk_gameserver_host",
       1,
       3,
       {"h:1"},
       {}},
      {"password",
       [](GameServerListFilter* f) { f->filter_password = 1; },
       "velk_gameserver_haspassword",
       2,
       3,
       {},
       {1}},
      {"tags in",
       [](GameServerListFilter* f) { f->tags_contained = VelkString("a,b"); },
       "velk_gameserver_tags",
       1,
       10,
       {"a", "b"},
       {}},
      {"tags out",
       [](GameServerListFilter* f) {
         f->tags_not_contained = VelkString("pvp");
       },
       "velk_gameserver_tags",
       1,
       11,
       {"pvp"},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new filter for each row, so that a field set by an earlier row cannot add a second
    // condition.
    GameServerListFilter filter;
    c.set(&filter);
    ASSERT_EQ(QueryOne(filter), kSuccess);
    std::vector<FilterOfGameServerList> conditions = Conditions();
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].property_key(), c.key);
    EXPECT_EQ(conditions[0].property_value_type(), c.value_type);
    EXPECT_EQ(conditions[0].property_comparison_type(), c.comparison);
    // Both value lists are compared in every row, so a number sent as text, or the reverse, fails
    // as well.
    EXPECT_EQ(Strings(conditions[0]), c.strings);
    EXPECT_EQ(Ints(conditions[0]), c.ints);
  }
}

// Semicolons split for 7 and 8, commas for 10, and other comparisons keep the text whole. Empty
// pieces survive: "a;;b" gives three strings and "x,," gives "x" and two empty ones.
TEST_F(ListQueryTest, CustomConditionValuesSplitByTheirComparison) {
  struct Case {
    const char* key;
    int32_t value_type, comparison;
    const char* value;
    std::vector<std::string> strings;
    std::vector<int64_t> ints;
    // An empty value has two rows: under comparison 8 it yields no string, under 3 it yields one
    // empty string. Value type 4 belongs to no known field, so its condition arrives without
    // values.
    std::vector<double> doubles;
  } const kCases[] = {
      {"velk_gameserver_max_player_count", 2, 7, "4;8;16", {}, {4, 8, 16}, {}},
      {"mode", 1, 8, "a;;b", {"a", "", "b"}, {}, {}},
      {"mode", 1, 8, "", {}, {}, {}},
      {"mode", 1, 3, "", {""}, {}, {}},
      {"mode", 1, 10, "x,,", {"x", "", ""}, {}, {}},
      {"mode", 1, 9, "ar", {"ar"}, {}, {}},
      {"ratio", 3, 4, " 2.5 ", {}, {}, {2.5}},
      {"rank", 2, 2, " -7", {}, {-7}, {}},
      {"other", 4, 3, "ignored", {}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    GameServerListFilter filter;
    GameServerListFilterKey key;
    key.key_name = VelkString(c.key);
    key.value_type = c.value_type;
    key.comparison_type = c.comparison;
    key.filter_value = VelkString(c.value);
    filter.filters.push_back(key);
    filter.filters.push_back(GameServerListFilterKey());  // no key: ignored
    ASSERT_EQ(QueryOne(filter), kSuccess);
    std::vector<FilterOfGameServerList> conditions = Conditions();
    // Two keys went in and one condition comes out, which shows that the entry without a name was
    // skipped.
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].property_key(), c.key);
    EXPECT_EQ(Strings(conditions[0]), c.strings);
    EXPECT_EQ(Ints(conditions[0]), c.ints);
    EXPECT_EQ(std::vector<double>(conditions[0].comparison_double().begin(),
                                  conditions[0].comparison_double().end()),
              c.doubles);
  }
}

// The rows fail at different points: trailing letters, a bad second piece after a good first one,
// an empty number, and a fuzzy match on a number. The last is refused before any conversion and
// writes no log line, hence the null.
TEST_F(ListQueryTest, AConditionThatDoesNotTranslateRefusesTheQuery) {
  struct Case {
    int32_t value_type, comparison;
    const char* value;
    const char* line;
  } const kCases[] = {
      {2, 3, "12ab", "AsyncGetGameServerList filter_value is not int"},
      {2, 7, "1;x", "AsyncGetGameServerList filter_value is not int"},
      {3, 3, "", "AsyncGetGameServerList filter_value is not double"},
      {2, 9, "1", nullptr},
  };
  // Started before the first query, so that the lines the queries write are there to be read.
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  int marker = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    GameServerListFilter filter;
    GameServerListFilterKey key;
    key.key_name = VelkString("k");
    key.value_type = c.value_type;
    key.comparison_type = c.comparison;
    key.filter_value = VelkString(c.value);
    filter.filters.push_back(key);
    const size_t qos_before = rig_.Qos().size();
    EXPECT_EQ(QueryOne(filter), kErrorGameServerGetServerListFailed);
    // Exactly one more record per refusal: the condition's code and the query's code must not both
    // report it.
    EXPECT_EQ(rig_.Qos().size(), qos_before + 1);
    EXPECT_EQ(rig_.Qos().back().int_values, (std::vector<int32_t>{1, 2, 1}));
    if (c.line != nullptr) {
      // A new marker each time: an old one would not wait for this line.
      const std::string text =
          log.ReadThrough("list-query-marker-" + std::to_string(++marker));
      EXPECT_NE(text.find(c.line), std::string::npos) << text.size();
    }
  }
  // Checked once after all the rows, since nothing in the loop clears requests or events; a single
  // query that slipped through would show here.
  EXPECT_TRUE(CallsOf(kList).empty());
  EXPECT_TRUE(ListEvents().empty());
}

// All four sorters carry the same key "rank" and value type 3, so the table shows which types use
// them. Type 1 sends both, 2 and 3 replace them, and 4 sends neither.
TEST_F(ListQueryTest, SorterKeyTypesNameTheirKey) {
  struct Case {
    int32_t key_type;
    const char* key;  // null: no key sent
    int32_t value_type;
  } const kCases[] = {{1, "rank", 3},
                      {2, "velk_gameserver_servername", 1},
                      {3, "velk_gameserver_current_player_count", 2},
                      {4, nullptr, 0}};
  VelkArray<GameServerListSorter> sorters;
  for (const Case& c : kCases) {
    GameServerListSorter sorter;
    sorter.sorter_key_type = c.key_type;
    sorter.sort_key = VelkString("rank");
    sorter.sort_value_type = 3;
    sorter.sort_type = 2;
    sorters.push_back(sorter);
  }
  ASSERT_EQ(Query({}, sorters), kSuccess);
  GetGameServerListRequest sent = LastSent();
  ASSERT_EQ(sent.sorter_size(), 4);
  for (int i = 0; i < 4; ++i) {
    const Case& c = kCases[i];
    const SorterOfGameServerList& sorter = sent.sorter(i);
    SCOPED_TRACE(c.key_type);
    // Presence is tested apart from the text, because an unset key and an empty one read the same
    // through property_key.
    EXPECT_EQ(sorter.has_property_key(), c.key != nullptr);
    if (c.key != nullptr) {
      EXPECT_EQ(sorter.property_key(), c.key);
    }
    EXPECT_EQ(sorter.property_value_type(), c.value_type);
    // The sort type is passed on for every key type, including the unknown one.
    EXPECT_EQ(sorter.property_sort_type(), 2);
    EXPECT_FALSE(sorter.has_close_to());
  }
}

// The bot count is added to the current count whichever comes first: 3 and 2 give 5 in both
// orders. For the mods only the strings of a well-formed array count, so the number 1 is dropped,
// and an object, an unclosed array and null give none.
TEST(ListReplyTest, PropertiesFillTheRecord) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> properties;
    int32_t current, bots;
    std::vector<std::string> mods;
  } const kCases[] = {
      {{{"velk_gameserver_current_player_count", "3"},
        {"velk_gameserver_bot_player_count", "2"}},
       5,
       2,
       {}},
      {{{"velk_gameserver_bot_player_count", "2"},
        {"velk_gameserver_current_player_count", "3"}},
       5,
       2,
       {}},
      {{{"velk_gameserver_mods", "[\"a\",1,\"b\"]"}}, 0, 0, {"a", "b"}},
      {{{"velk_gameserver_mods", "{\"a\":\"b\"}"}}, 0, 0, {}},
      {{{"velk_gameserver_mods", "[\"a\""}}, 0, 0, {}},
      {{{"velk_gameserver_mods", "// none\nnull"}}, 0, 0, {}},
  };
  for (const Case& c : kCases) {
    GameServerInfo info;
    // Applied one at a time in the row's order, because the first two rows differ in nothing else.
    for (const auto& [name, value] : c.properties) {
      ApplyServerProperty(name, value, &info);
    }
    EXPECT_EQ(info.current_players, c.current);
    EXPECT_EQ(info.bot_players, c.bots);
    std::vector<std::string> mods;
    for (uint32_t i = 0; i < info.server_mods.size(); ++i) {
      mods.emplace_back(info.server_mods.Item(i).c_str());
    }
    EXPECT_EQ(mods, c.mods);
    // Properties with a field of their own must not appear a second time among the free key-value
    // pairs.
    EXPECT_EQ(info.server_kvs.size(), 0u);
  }
}

// Counts come from other players' servers: whatever they publish, the
// record holds a non-negative count within its field.
TEST(ListReplyTest, PlayerCountsAreNeverNegativeAndStayInTheirField) {
  // The expected ceiling of the count fields. Two counts of 2147483647 add up to more than an
  // int32_t holds, so their sum must stop here.
  constexpr int32_t kFull = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* current;
    const char* bots;
    const char* max;
    // The current count is expected to include the bots: " +7 players" reads as 7 and "3x" as 3,
    // which makes 10. Negative counts become 0, and 4294967296 is cut to the ceiling, not wrapped
    // to 0.
    int32_t want_current, want_bots, want_max;
  } const kCases[] = {
      {"2147483647", "2147483647", "2147483647", kFull, kFull, kFull},
      {"-5", "-2", "-1", 0, 0, 0},
      {" +7 players", "3x", "64", 10, 3, 64},
      {"99999999999999999999999", "1", "4294967296", kFull, 1, kFull},
      {"", "abc", "", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.current);
    GameServerInfo info;
    // The current count goes in before the bots, so the limit has to hold when the second value is
    // added to the first.
    ApplyServerProperty("velk_gameserver_current_player_count", c.current,
                        &info);
    ApplyServerProperty("velk_gameserver_bot_player_count", c.bots, &info);
    ApplyServerProperty("velk_gameserver_max_player_count", c.max, &info);
    EXPECT_EQ(info.current_players, c.want_current);
    EXPECT_EQ(info.bot_players, c.want_bots);
    EXPECT_EQ(info.max_players, c.want_max);
  }
}

// Flags come from other players' servers too: any number but 0 sets one,
// however long its text.
TEST(ListReplyTest, FlagsAreSetByAnyNumberButZero) {
  // The number is read from the start of the text, so " 7x" sets the flag and "yes" does not. The
  // 23-digit row is too large for 64 bits and must still count as non-zero.
  struct Case {
    const char* text;
    bool set;
  } const kCases[] = {
      {"1", true},    {"-1", true},
      {" 7x", true},  {"99999999999999999999999", true},
      {"0", false},   {"", false},
      {"yes", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    GameServerInfo info;
    ApplyServerProperty("velk_gameserver_haspassword", c.text, &info);
    EXPECT_EQ(info.has_password, c.set);
  }
}

// A stored favourite is an id or nothing: a negative text is not the
// largest id.
TEST(FavoritesJsonTest, StringsGiveTheIdTheyBeginWith) {
  // The expected ids show the reading rule: leading blanks and trailing letters are tolerated,
  // while a negative number, one beyond 64 bits and a word each leave a 0 in their place.
  std::vector<uint64_t> ids;
  uint32_t elements = 0;
  ASSERT_TRUE(ReadFavoritesJson(
      R"(["12", " 34abc", "-1", "18446744073709551615", "18446744073709551616",
          "none", 5])",
      &ids, &elements));
  EXPECT_EQ(ids,
            (std::vector<uint64_t>{12, 34, 0, 18446744073709551615ull, 0, 0}));
  // Seven elements but six ids: the bare number 5 is counted as an element and yields no id, as it
  // is not a string.
  EXPECT_EQ(elements, 7u);
}

// Builds a list item by hand and converts it without a backend, so each property's path into the
// record can be checked alone.
TEST(ListReplyTest, AListedServerBecomesAGameServerInfo) {
  GameServerListItem item;
  item.mutable_gameserver()->set_velkid(880042);
  item.mutable_gameserver()->set_gameid(7);
  auto add = [&item](const std::string& name, const std::string& value) {
    GameServerPropertyValue* property = item.add_property_value_list();
    property->set_property_name(name);
    property->set_property_value(value);
  };
  add("velk_gameserver_servername", "arena");
  add("velk_gameserver_owner_velkid", "4300");
  add("velk_gameserver_zoneid", "zone9");  // not a number: 0
  add("velk_gameserver_isdelicate", "1");
  add("velk_gameserver_haspassword", "0");
  // Flags take the number at the start of the text, so "2x" reads as 2 and sets the flag.
  add("velk_gameserver_friendonly", "2x");
  add("velk_gameserver_max_player_count", "16");
  // Eight bytes with a zero in the middle. The explicit length gets all of them into the property,
  // and the record is expected to keep the three before the zero.
  add("velk_gameserver_host", std::string("h:1\0tail", 8));
  // A name without a field of its own, which must end up in server_kvs.
  add("mode", "ctf");
  GameServerInfo info = GameServerInfoFromListItem(item, 7);
  EXPECT_EQ(info.game_server_velk_id.id, 880042u);
  EXPECT_STREQ(info.game_server_name.c_str(), "arena");
  EXPECT_EQ(info.owner_velk_id.id, 4300u);
  EXPECT_EQ(info.zone_id, 0u);
  EXPECT_TRUE(info.is_dedicated);
  EXPECT_FALSE(info.has_password);
  EXPECT_TRUE(info.is_friend_only);
  EXPECT_EQ(info.max_players, 16);
  EXPECT_EQ(info.server_host.size(), 3u);
  ASSERT_EQ(info.server_kvs.size(), 1u);
  EXPECT_STREQ(info.server_kvs.Item(0).key.c_str(), "mode");
  EXPECT_STREQ(info.server_kvs.Item(0).value.c_str(), "ctf");
  // Ids and the zone are written as strings inside the JSON, and the text ends in a newline. The
  // zone is "0" because "zone9" did not read as a number.
  EXPECT_STREQ(info.server_fullname.c_str(),
               "{\"game_id\":\"7\",\"game_server_name\":\"arena\","
               "\"owner\":\"4300\",\"zone\":\"0\"}\n");
}

// Goes the whole way with real listings: register two servers, find one by name, then ask for the
// players of the server that was found.
TEST_F(ListQueryTest, AQueryFindsListedServersByNameWithTheirPlayers) {
  IVelkGameServer* arena = Listed("arena", "dust", {1002, 1001});
  Listed("lobby", "dust");
  GameServerListFilter by_name;
  by_name.filter_game_server_name = VelkString("arena");
  ASSERT_EQ(QueryOne(by_name), kSuccess);
  ASSERT_EQ(ListEvents().size(), 1u);
  GetGameServerListResult* found = ListEvents()[0];
  EXPECT_EQ(found->result, kSuccess);
  EXPECT_STREQ(found->user_data.c_str(), "u");
  EXPECT_EQ(found->game_id.id, kGame);
  // The lobby is on the same map, so a total of 1 shows that the name condition was applied.
  EXPECT_EQ(found->total_num, 1);
  ASSERT_EQ(found->server_info.size(), 1u);
  const GameServerInfo& info = found->server_info.Item(0);
  EXPECT_EQ(info.game_server_velk_id.id, arena->GetGameServerVelkID().id);
  EXPECT_STREQ(info.game_server_map.c_str(), "dust");
  EXPECT_EQ(info.owner_velk_id.id, kOwner);
  // The two joined players are counted although the server itself never sets a count in this test.
  EXPECT_EQ(info.current_players, 2);

  // Uses the id from the query's reply and not from the server object, as a game that browses the
  // list would.
  ASSERT_EQ(helper_->AsyncGetGameServerPlayerList(info.game_server_velk_id,
                                                  VelkString("p")),
            kSuccess);
  ASSERT_EQ(PlayerEvents().size(), 1u);
  GetGameServerPlayerListResult* players = PlayerEvents()[0];
  EXPECT_EQ(players->result, kSuccess);
  EXPECT_EQ(players->game_server_id.id, info.game_server_velk_id.id);
  EXPECT_STREQ(players->user_data.c_str(), "p");
  ASSERT_EQ(players->server_player_info.size(), 2u);
  // The players joined as 1002, 1001 and come back with 1001 first, so the reply's order is not
  // the joining order.
  EXPECT_EQ(players->server_player_info.Item(0).member_id.id, 1001u);
  EXPECT_STREQ(players->server_player_info.Item(0).member_nickname.c_str(),
               "p1001");
  EXPECT_EQ(players->server_player_info.Item(0).member_score, 10010);
}

// Listed as c, a, b and sorted by name to a, b, c. The window 1..3 then gives b and c, so the
// start counts from 0 and the end is not included.
TEST_F(ListQueryTest, TheWindowAndTotalCarryTheSortedList) {
  for (const char* name : {"c", "a", "b"}) Listed(name, "m");
  GameServerListSorter by_name;
  by_name.sorter_key_type = 2;
  VelkArray<GameServerListSorter> sorters;
  sorters.push_back(by_name);
  GameServerListFilter on_map;
  on_map.filter_game_server_map = VelkString("m");
  VelkArray<GameServerListFilter> filters;
  filters.push_back(on_map);
  ASSERT_EQ(Query(filters, sorters, 1, 3), kSuccess);
  ASSERT_EQ(ListEvents().size(), 1u);
  GetGameServerListResult* found = ListEvents()[0];
  // The total counts all servers that match, not just the two inside the window.
  EXPECT_EQ(found->total_num, 3);
  ASSERT_EQ(found->server_info.size(), 2u);
  EXPECT_STREQ(found->server_info.Item(0).game_server_name.c_str(), "b");
  EXPECT_STREQ(found->server_info.Item(1).game_server_name.c_str(), "c");
}

// Covers the two ways a posted query can fail, one after the other: first the backend answers with
// a non-zero result, then the call itself does not get through.
TEST_F(ListQueryTest, ARefusedQueryEndsIn14006WithoutServers) {
  Listed("arena", "m");
  sandbox::GameServerSwitches switches;
  switches.fail_next = true;
  GameServerBackend()->SetGameServerSwitches(switches);
  ASSERT_EQ(Query({}), kSuccess);
  ASSERT_EQ(ListEvents().size(), 1u);
  EXPECT_EQ(ListEvents()[0]->result, kErrorGameServerGetServerListFailed);
  EXPECT_EQ(ListEvents()[0]->server_info.size(), 0u);
  const qos::QosRecord record = rig_.Qos().back();
  ASSERT_EQ(record.int_values.size(), 5u);
  EXPECT_EQ(record.int_values[1], 2);
  // A refusal by the backend shows in the third value, the server's result.
  EXPECT_NE(record.int_values[2], 0);

  // From here on the backend answers with status 502, so there is no result to read and the
  // failure has to come from the call.
  GameServerBackend()->FailNextOf(kList, sandbox::BackendFailure::kStatus502,
                                  3);
  ASSERT_EQ(Query({}), kSuccess);
  ASSERT_EQ(ListEvents().size(), 2u);
  EXPECT_EQ(ListEvents()[1]->result, kErrorGameServerGetServerListFailed);
  // A failed call shows in the last value, the error code, and not in the server's result.
  EXPECT_NE(rig_.Qos().back().int_values[4], 0);
}

// The level of the line that holds `text`, "" when there is none.
std::string LevelOf(const std::string& log, const std::string& text) {
  // Returns the third bracketed field of the line. In "[t][p][TRACE] text" the first "][" is at 2
  // and the second at 5, so five characters from position 7 are taken.
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the start
  // of the log.
  const size_t line = log.rfind('\n', at) + 1;
  const size_t close = log.find("][", line);
  // The search goes on after the first separator, so the same "][" is not found twice.
  const size_t open = log.find("][", close + 2);
  if (close == std::string::npos || open == std::string::npos) return "";
  return log.substr(open + 2, log.find(']', open + 2) - open - 2);
}

// Successful queries are routine and must not fill the log at a higher level. The list and the
// favourites are both checked, each by the line it writes on success.
TEST_F(ListQueryTest, SuccessesLogAtTraceLevel) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  rig_.SetLong(common_info_key::kGameId, kGame);
  // One favourite is stored first, so the favourites query has a count to log.
  GameServerBackend()->SeedPlayerPersistentData(
      kGame, kOwner, "velk_favorite_gameservers", "[\"1\"]");
  ASSERT_EQ(Query({}), kSuccess);
  ASSERT_EQ(helper_->AsyncGetFavoriteGameServers(VelkString()), kSuccess);
  ASSERT_EQ(ListEvents().size(), 1u);
  // Without a successful query its success line would be missing, and the level check below would
  // fail for a reason that has nothing to do with the level.
  EXPECT_EQ(ListEvents()[0]->result, kSuccess);
  // Reads up to a marker written now, so the lines of both queries come before it in the text.
  const std::string text = log.ReadThrough("list-success-marker");
  EXPECT_EQ(LevelOf(text, "DoGetGameServerList result success"), "TRACE");
  EXPECT_EQ(LevelOf(text, "DoGetFavoriteGameServers, got favorite count"),
            "TRACE");
}

// The two missing ids are handled at different stages. A zero server id is refused at once without
// an event, while a zero game id is noticed in the posted task and ends in a failure event.
TEST_F(ListQueryTest, APlayerListNeedsAServerIdAndAGameId) {
  EXPECT_EQ(helper_->AsyncGetGameServerPlayerList(VelkID(0), VelkString()),
            kErrorInvalidParam);
  EXPECT_TRUE(PlayerEvents().empty());
  rig_.base.game_id = 0;
  // A second helper is made after the game id has been cleared, so it has never seen a valid one.
  auto helper = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
  helper->Init();
  ASSERT_EQ(helper->AsyncGetGameServerPlayerList(VelkID(880001), VelkString()),
            kSuccess);
  ASSERT_EQ(PlayerEvents().size(), 1u);
  EXPECT_EQ(PlayerEvents()[0]->result, kErrorGameServerGetPlayerListFailed);
  EXPECT_EQ(PlayerEvents()[0]->game_server_id.id, 880001u);
  // The event alone could also come from a failed call, so this confirms that the backend was not
  // asked.
  EXPECT_TRUE(CallsOf(kPlayers).empty());
}

}  // namespace
}  // namespace velk
