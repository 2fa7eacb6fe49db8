// Friends across processes: a game on the public headers under the sandbox
// platform client, whose script sends the friend notices (131, 148, 149,
// 152) while the game reads its friend list, adds a friend and reports its
// co-players; the client's journal shows the game's requests 1035 and 1006.
// A second game writes its metadata and invite line, invites a friend, opens
// the chat window, and hears the platform's join request and a notice of
// its friend's changed metadata.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "velk/share/proto/cs/friends_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxSession;

// Ids built on this are above 2^53, where a double no longer holds every integer, so the tests
// pass and read them as 64-bit integers.
constexpr uint64_t kPlayerDomain = 1ull << 56;
// The nickname goes into the add-friend remark, a JSON text.
const sandbox::SandboxPlayer kPlayer{kPlayerDomain + 201, 9201,
                                     "Ann \"Q\" \\ Tester"};
// Fern, Gus and Hal have ascending ids; the expected order of the friend list rests on that.
constexpr uint64_t kFern = kPlayerDomain + 202;  // friends, on three pages
constexpr uint64_t kGus = kPlayerDomain + 203;
constexpr uint64_t kHal = kPlayerDomain + 204;
constexpr uint64_t kFernAccount = 9202;
// Has an account but is not in the seeded friend list, so adding this user works while asking for
// personal information is refused.
constexpr uint64_t kStranger = kPlayerDomain + 299;
constexpr uint64_t kStrangerAccount = 9299;
// No account is seeded for this id; its lookup meets the failures that SetUp queues.
constexpr uint64_t kLookupFails = kPlayerDomain + 555;
// The lookup succeeds but yields account 0, a different case from a lookup that fails.
constexpr uint64_t kAccountZero = kPlayerDomain + 556;

// Starts from an explicit array value, so an empty list would still be written as an array and not
// as null.
Json::Value Ids(std::initializer_list<uint64_t> ids) {
  Json::Value list(Json::arrayValue);
  for (uint64_t id : ids) list.append(Json::UInt64(id));
  return list;
}

// SetUp seeds the backend, a test writes the game's calls and the platform's reactions as JSON,
// and Play runs both to the end. The checks then work on what was recorded: the game's lines, the
// client's journal and the backend's calls.
class FriendsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_friends_test_game";
    // Skipping in SetUp also keeps the test body from running, so a partial build shows as skipped
    // and not as failed.
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    // Taken from the process id so that parallel runs differ. Steps of ten leave the next number
    // free for the other game in OnlineNotice: process 12345 gets 129950, and 129951 is the other
    // one.
    game_id_ = 6500 + static_cast<uint64_t>(getpid() % 100000) * 10;
    sandbox::FriendsSwitches switches;
    // One friend a page turns the three friends into three list requests, which the call count in
    // the first test relies on.
    switches.page_size = 1;
    backend_->SetFriendsSwitches(switches);
    // Seeded out of order, Hal first, so that a sorted list proves the sorting. The 3 of Gus comes
    // back as his "playing" value.
    backend_->SeedFriendList(kPlayer.xkq_id,
                             {{kHal, 0, 0}, {kFern, 1, 0}, {kGus, 1, 3}});
    backend_->SeedAccount(kPlayer.xkq_id, kPlayer.velk_id);
    backend_->SeedAccount(kFernAccount, kFern);
    backend_->SeedAccount(kStrangerAccount, kStranger);
    // Must be seeded, or the case of a successful lookup with account 0 could not be told from a
    // missing account.
    backend_->SeedAccount(0, kAccountZero);
    // The first account lookup, for kLookupFails, fails every attempt.
    backend_->FailNextOf("VelkIDServer.GetXkqid",
                         sandbox::BackendFailure::kStatus502, 3);
    backend_->SeedProfile({kFern, 0, "Fern", "https://avatars.test/f", 3});
    sandbox::SeededCoPlay coplay;
    // A zero and a repeated id on purpose: the first test expects the zero to be dropped and both
    // entries of Fern to be kept.
    coplay.friends = {kFern, 0, kFern};
    backend_->SeedCoPlay(kPlayer.velk_id, coplay);
    session_ = std::make_unique<SandboxSession>("velk_fr");
    sandbox::PointSessionAtBackend(session_.get(), *backend_);
    session_->SetEnvironment("VELK_FRIENDS_MAIL_DOMAIN", "mail.test");
  }

  std::string Notice(const std::string& cmd) const { return "cmd: " + cmd; }
  // Names the friend by account number, not by velk_id, so the library has to map it back. The
  // game id is that of another game than the one running.
  std::string OnlineNotice(uint64_t account, int state, int playing) const {
    return "cmd: VELK_XG_FRIEND_ONLINE_STATE_CHANGED "
           "friend_online_state_changed { game_id: " +
           std::to_string(game_id_ + 1) +
           " friend_xkq_id: " + std::to_string(account) +
           " platform_state: " + std::to_string(state) +
           " game_playing_state: " + std::to_string(playing) + " }";
  }

  // Runs the whole game before a test checks anything, so the members filled here are final by
  // then. `calls` drives the game, `more_steps` tells the platform client how to react to
  // requests.
  void Play(const Json::Value& calls, const Json::Value& more_steps) {
    std::string error;
    ASSERT_TRUE(sandbox::StartScriptedGame(session_.get(), backend_.get(),
                                           game_, game_id_, kPlayer, calls,
                                           more_steps, &error))
        << error;
    // The journal and the game's lines are read after this, when the session has ended and nothing
    // is added any more.
    ASSERT_EQ(session_->Finish(&error), 0) << error;
    lines_ = sandbox::ScriptedGameLines(*session_);
    for (const Json::Value& entry : session_->Journal()) {
      // Keeps the requests the client received; entries that carry an "event" as well are left
      // out.
      if (entry.isMember("cmd") && !entry.isMember("event")) {
        received_.push_back(entry);
      }
    }
    ASSERT_FALSE(lines_.empty());
    // The closing line shows that the script reached its end; without it, missing events could
    // just mean that the game broke off early.
    EXPECT_TRUE(lines_.back()["done"].asBool()) << Dump();
  }

  std::vector<Json::Value> Lines(const char* key,
                                 const Json::Value& value) const {
    return sandbox::LinesWhere(lines_, key, value);
  }
  std::vector<Json::Value> Received(int cmd) const {
    std::vector<Json::Value> found;
    for (const Json::Value& entry : received_) {
      if (entry["cmd"].asInt() == cmd) found.push_back(entry);
    }
    return found;
  }
  // Counts requests as they reached the backend, so it shows how often the library really asked
  // and not how often the game did.
  int CallsOf(const std::string& method) const {
    int count = 0;
    for (const sandbox::DecodedCall& call : backend_->Calls()) {
      count += call.method == method;
    }
    return count;
  }
  // Attached to the checks, so that a failure prints everything the game wrote.
  std::string Dump() const {
    std::string all;
    for (const Json::Value& line : lines_) all += line.toStyledString();
    return all;
  }

  std::string game_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  // Declared after backend_ and therefore destroyed before it, so the session is gone before its
  // server goes away.
  std::unique_ptr<SandboxSession> session_;
  uint64_t game_id_ = 0;
  std::vector<Json::Value> lines_;
  std::vector<Json::Value> received_;
};

// The order of the script matters: the first half runs within 5 seconds of the start-up refresh,
// where list notices must not refresh again, and the report comes after that time, where one must.
TEST_F(FriendsEndToEndTest, NoticesAddFriendAndCoPlayersThroughThePlatform) {
  Json::Value calls(Json::arrayValue);
  calls.append(sandbox::ScriptedCall(
      "wait", {{"event", 12010}}));  // the start-up refresh
  calls.append(sandbox::ScriptedCall("list"));
  // Target 0 is refused in the call itself with result 2 and gets no event, which is why four
  // calls lead to three 12015 events.
  calls.append(sandbox::ScriptedCall("add_friend", {{"target", 0}}));
  // Has to be the first target that needs a lookup: the three queued failures hit the next lookups
  // of whichever id.
  calls.append(sandbox::ScriptedCall("add_friend",
                                     {{"target", Json::UInt64(kLookupFails)}}));
  calls.append(sandbox::ScriptedCall("add_friend",
                                     {{"target", Json::UInt64(kAccountZero)}}));
  calls.append(sandbox::ScriptedCall("add_friend",
                                     {{"target", Json::UInt64(kStranger)}}));
  // The platform answers the 1035 with its notices.
  calls.append(sandbox::ScriptedCall("wait", {{"event", 12016}}));
  // Leaves time for the remaining notices to take effect, so that the second list would show any
  // change they made.
  calls.append(sandbox::ScriptedCall("sleep", {{"ms", 500}}));
  calls.append(sandbox::ScriptedCall("list"));
  calls.append(sandbox::ScriptedCall("personal_info", {{"ids", Ids({kFern})}}));
  calls.append(
      sandbox::ScriptedCall("personal_info", {{"ids", Ids({kStranger})}}));
  calls.append(sandbox::ScriptedCall("coplay_list"));
  // More than 5 s after the start-up refresh ended (before its 12010 came)
  // the report's 1006 makes the platform send 148, which refreshes.
  calls.append(sandbox::ScriptedCall("sleep", {{"ms", 5000}}));
  Json::Value players(Json::arrayValue);
  Json::Value fern;
  fern["velk_id"] = Json::UInt64(kFern);
  fern["text"] = "ok";
  Json::Value nobody;
  // An entry without a valid id, placed first, so the check that Fern alone is sent also covers
  // skipping it.
  nobody["velk_id"] = 0;
  nobody["text"] = "a";
  players.append(nobody);
  players.append(fern);
  calls.append(sandbox::ScriptedCall("report", {{"players", players}}));
  // The count includes the start-up refresh, so this waits for the one that the report sets off.
  calls.append(sandbox::ScriptedCall("wait", {{"event", 12010}, {"count", 2}}));

  Json::Value steps(Json::arrayValue);
  Json::Value on_add;
  on_add["on_cmd"] = 1035;
  // All three kinds of list notice arrive within the 5 seconds; the request count below shows that
  // none of them led to a refresh.
  for (const char* cmd : {"VELK_XG_FRIENDS_LIST_UPDATE", "VELK_XG_FRIEND_ADDED",
                          "VELK_XG_FRIEND_DELETED"}) {
    on_add["send"].append(Notice(cmd));
  }
  // The stranger is not a friend, so this notice must raise no event. It goes out ahead of Fern's,
  // whose event the script waits for.
  on_add["send"].append(OnlineNotice(kStrangerAccount, 1, 1));
  on_add["send"].append(OnlineNotice(kFernAccount, 2, 5));
  steps.append(on_add);
  Json::Value on_report;
  on_report["on_cmd"] = 1006;
  on_report["send"] = Notice("VELK_XG_FRIEND_ADDED");
  steps.append(on_report);
  Play(calls, steps);
  const std::string dump = Dump();

  // One 12010 for the three pages of the start-up refresh, the list in
  // ascending id order with the backend's states.
  std::vector<Json::Value> lists = Lines("call", "list");
  ASSERT_EQ(lists.size(), 2u) << dump;
  ASSERT_EQ(lists[0]["friends"].size(), 3u) << dump;
  const uint64_t kOrder[] = {kFern, kGus, kHal};
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(lists[0]["friends"][i]["velk_id"].asUInt64(), kOrder[i]) << i;
    EXPECT_EQ(lists[0]["friends"][i]["type"].asInt(), 1);
  }
  // Index 1 is Gus, the one seeded with 3.
  EXPECT_EQ(lists[0]["friends"][1]["playing"].asInt(), 3);

  // Add friend: 0 at once, the lookup failures and the sent request.
  std::vector<Json::Value> adds = Lines("call", "add_friend");
  ASSERT_EQ(adds.size(), 4u) << dump;
  EXPECT_EQ(adds[0]["result"].asInt(), 2);
  std::vector<Json::Value> added = Lines("event", 12015);
  ASSERT_EQ(added.size(), 3u) << dump;
  // In the order of the calls: lookup failed, account is 0, request sent.
  const struct {
    uint64_t target;
    int result;
  } kAdded[] = {{kLookupFails, 10012}, {kAccountZero, 10011}, {kStranger, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(added[i]["target"].asUInt64(), kAdded[i].target) << i;
    EXPECT_EQ(added[i]["result"].asInt(), kAdded[i].result) << i;
  }
  // Of the four attempts one reaches the platform, and it carries the stranger's account number in
  // place of the velk_id.
  std::vector<Json::Value> requests = Received(1035);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["xkq_id"].asUInt64(), kStrangerAccount);
  Json::Value remark;
  std::istringstream remark_text(requests[0]["remark"].asString());
  // The nickname holds quotes and a backslash; if they were pasted in without escaping, this parse
  // would fail or the name below would differ.
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), remark_text,
                                    &remark, nullptr))
      << requests[0]["remark"];
  EXPECT_EQ(remark["f"]["n"].asString(), kPlayer.nick_name);
  EXPECT_EQ(remark["f"]["s"].asInt(), 0);

  // The notices: only Fern's state comes through, as sent, and the list
  // keeps the backend's; the list notices within 5 s refreshed nothing.
  std::vector<Json::Value> online = Lines("event", 12016);
  ASSERT_EQ(online.size(), 1u) << dump;
  EXPECT_EQ(online[0]["result"].asInt(), 0);
  EXPECT_EQ(online[0]["state"]["velk_id"].asUInt64(), kFern);
  EXPECT_EQ(online[0]["state"]["online"].asInt(), 2);
  EXPECT_EQ(online[0]["state"]["playing"].asInt(), 5);
  // Fern's notice said 2 and 5; had it been written into the list, the two snapshots would differ.
  EXPECT_EQ(lists[1]["friends"], lists[0]["friends"]);
  std::vector<Json::Value> refreshed = Lines("event", 12010);
  ASSERT_EQ(refreshed.size(), 2u) << dump;
  EXPECT_EQ(refreshed[0]["result"].asInt(), 0);
  EXPECT_EQ(refreshed[1]["result"].asInt(), 0);
  // Two refreshes of three pages each. One more refresh caused by the early notices would make it
  // 9.
  EXPECT_EQ(CallsOf("UserProfileServer.QueryUserFriendList"), 6);

  // Personal information of a friend, with the mail address; a stranger is
  // refused at once.
  std::vector<Json::Value> infos = Lines("call", "personal_info");
  ASSERT_EQ(infos.size(), 2u) << dump;
  EXPECT_EQ(infos[0]["result"].asInt(), 0);
  EXPECT_EQ(infos[1]["result"].asInt(), 9003);
  std::vector<Json::Value> users = Lines("event", 13501);
  // One event for two calls: the refused request for the stranger ends with its result and raises
  // none.
  ASSERT_EQ(users.size(), 1u) << dump;
  ASSERT_EQ(users[0]["users"].size(), 1u) << dump;
  const Json::Value& user = users[0]["users"][0];
  EXPECT_EQ(user["velk_id"].asUInt64(), kFern);
  EXPECT_EQ(user["error_code"].asInt(), 0);
  EXPECT_EQ(user["name"].asString(), "Fern");
  EXPECT_EQ(user["level"].asInt(), 3);
  EXPECT_EQ(user["mail"].asString(), "r" + std::to_string(kFern) + ".g" +
                                         std::to_string(game_id_) +
                                         "@mail.test");

  // The report sent Fern alone, then told the platform with 1006.
  std::vector<Json::Value> reported = Lines("event", 12006);
  ASSERT_EQ(reported.size(), 1u) << dump;
  EXPECT_EQ(reported[0]["result"].asInt(), 0);
  // A lambda that returns a value cannot use ASSERT, hence the EXPECT inside. Partial parsing
  // accepts a message whose required fields are not all set.
  std::vector<ReportCoPlayerListRequest> sent = [&] {
    std::vector<ReportCoPlayerListRequest> out;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "FriendsServer.ReportCoPlayerList") continue;
      EXPECT_TRUE(out.emplace_back().ParsePartialFromString(call.body));
    }
    return out;
  }();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].player_list_size(), 1);
  EXPECT_EQ(sent[0].player_list(0).player_velk_id(), kFern);
  EXPECT_EQ(sent[0].player_list(0).user_defined_field(), "ok");
  std::vector<Json::Value> coplayers = Received(1006);
  ASSERT_EQ(coplayers.size(), 1u);
  const std::string text = coplayers[0]["text"].asString();
  EXPECT_NE(text.find("game_id: " + std::to_string(game_id_)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("velk_id: " + std::to_string(kPlayer.velk_id)),
            std::string::npos)
      << text;
  std::vector<Json::Value> played = Lines("event", 12012);
  ASSERT_EQ(played.size(), 1u) << dump;
  // The seeded list was Fern, 0, Fern: two entries are left, both Fern.
  ASSERT_EQ(played[0]["ids"].size(), 2u);
  for (const Json::Value& id : played[0]["ids"]) {
    EXPECT_EQ(id.asUInt64(), kFern);
  }
}

// Here the platform's answers are chained to the game's own requests: the invitation triggers the
// join request, and the status request 1007 triggers the notice about changed metadata.
TEST_F(FriendsEndToEndTest,
       MetadataInvitationsAndTheChatWindowThroughThePlatform) {
  // Two of the three entries use the library's own keys and "level" is the game's; the last check
  // expects "level" alone to come through.
  backend_->SeedPlayerData(game_id_, kFern, "velk_friend_commandline",
                           "--join=fern");
  backend_->SeedPlayerData(game_id_, kFern, "level", "9");
  backend_->SeedPlayerData(game_id_, kFern, "velk_meta_data_play_game", "{}");
  Json::Value calls(Json::arrayValue);
  calls.append(sandbox::ScriptedCall("wait", {{"event", 12010}}));
  Json::Value pairs;
  pairs["score"] = "12";
  calls.append(sandbox::ScriptedCall("set_metadata", {{"pairs", pairs}}));
  calls.append(
      sandbox::ScriptedCall("set_invite_line", {{"line", "--join=me"}}));
  // The 0 beside Fern must not reach the platform, which the check for "velk_ids: 0" covers.
  calls.append(sandbox::ScriptedCall(
      "invite", {{"line", "--join=me"}, {"ids", Ids({kFern, 0})}}));
  // The first account lookup fails every attempt: no window, result 1.
  calls.append(
      sandbox::ScriptedCall("chat", {{"target", Json::UInt64(kLookupFails)}}));
  // The chat before this one used up the three queued failures, so the lookup for Fern succeeds.
  calls.append(sandbox::ScriptedCall(
      "chat", {{"target", Json::UInt64(kFern)}, {"user_data", "talk"}}));
  // Both events come from the platform's side; without these waits the game could end before they
  // arrive.
  calls.append(sandbox::ScriptedCall("wait", {{"event", 102}}));
  calls.append(sandbox::ScriptedCall("wait", {{"event", 12017}}));

  Json::Value steps(Json::arrayValue);
  Json::Value on_chat;
  on_chat["on_cmd"] = 1025;
  on_chat["window_result"] = true;
  steps.append(on_chat);
  Json::Value on_invite;
  on_invite["on_cmd"] = 1020;
  // Sent back when the invitation arrives, as though Fern had asked this player to join; it names
  // her by velk_id.
  on_invite["send"] =
      "cmd: VELK_XG_JOIN_FRIEND_GAME join_friend_game { game_id: " +
      std::to_string(game_id_) + " friend_velk_id: " + std::to_string(kFern) +
      " }";
  steps.append(on_invite);
  Json::Value on_line;
  on_line["on_cmd"] = 1007;
  on_line["game_id"] = Json::UInt64(game_id_);
  // The player is named by account number but the changed friend by velk_id, so the two kinds of
  // id must not be swapped here.
  on_line["friends_notice"] =
      "notify_type: EnumPersonalGamedataNotifyTypeFriendPropertyChanged "
      "friend_property_changed { gameid: " +
      std::to_string(game_id_) + " xkq_id: " + std::to_string(kPlayer.xkq_id) +
      " friends_changed_properties { friend_velkid: " + std::to_string(kFern) +
      " } }";
  steps.append(on_line);
  Play(calls, steps);
  const std::string dump = Dump();

  // Both writes are stored and answered.
  std::vector<Json::Value> written = Lines("event", 12002);
  // One answer for set_metadata and one for set_invite_line; both calls end in the same event.
  ASSERT_EQ(written.size(), 2u) << dump;
  for (const Json::Value& line : written) EXPECT_EQ(line["result"].asInt(), 0);
  const auto mine = backend_->PlayerData(game_id_, kPlayer.velk_id);
  EXPECT_EQ(mine.at("score"), "12");
  // The invite line is stored under the same key that was seeded for Fern, the one from which a
  // join request takes its line.
  EXPECT_EQ(mine.at("velk_friend_commandline"), "--join=me");
  // The start-up record names no room and no server.
  EXPECT_NE(mine.at("velk_meta_data_play_game").find("\"room_id\":null"),
            std::string::npos);

  // The game's join line went to the platform, then the invitation.
  std::vector<Json::Value> states = Received(1007);
  ASSERT_EQ(states.size(), 2u) << dump;
  EXPECT_NE(states[0]["text"].asString().find("SOURCE_STATE_IN_SOURCE"),
            std::string::npos)
      << states[0]["text"];
  std::vector<Json::Value> invites = Received(1020);
  ASSERT_EQ(invites.size(), 1u) << dump;
  EXPECT_NE(
      invites[0]["text"].asString().find("velk_ids: " + std::to_string(kFern)),
      std::string::npos)
      << invites[0]["text"];
  // Fern's own id cannot match this text by accident, since 2^56 + 202 is written with a leading
  // 7.
  EXPECT_EQ(invites[0]["text"].asString().find("velk_ids: 0"),
            std::string::npos);
  std::vector<Json::Value> invited = Lines("event", 13505);
  ASSERT_EQ(invited.size(), 1u) << dump;
  EXPECT_EQ(invited[0]["result"].asInt(), 0);
  EXPECT_EQ(invited[0]["invite_type"].asInt(), 1);

  // The chat window: the failed lookup sends nothing; the platform's answer
  // names the user, with the user data it was sent.
  std::vector<Json::Value> windows = Received(1025);
  // Two chat calls but one request, because the failed lookup ends the first one before the
  // platform is asked.
  ASSERT_EQ(windows.size(), 1u) << dump;
  EXPECT_EQ(windows[0]["xkq_id"].asUInt64(), kFernAccount);
  std::vector<Json::Value> chats = Lines("event", 13509);
  ASSERT_EQ(chats.size(), 2u) << dump;
  EXPECT_EQ(chats[0]["result"].asInt(), 1);
  EXPECT_FALSE(chats[0]["is_show"].asBool());
  // The failed call names the target the game passed in, while the platform's answer below names
  // the player.
  EXPECT_EQ(chats[0]["velk_id"].asUInt64(), kLookupFails);
  EXPECT_EQ(chats[1]["result"].asInt(), 0);
  EXPECT_TRUE(chats[1]["is_show"].asBool());
  EXPECT_EQ(chats[1]["velk_id"].asUInt64(), kPlayer.velk_id);
  EXPECT_EQ(chats[1]["user_data"].asString(), "talk");

  // The join request hands over the friend's line; the notice re-reads the
  // friend's data without the library's keys.
  std::vector<Json::Value> joins = Lines("event", 102);
  ASSERT_EQ(joins.size(), 1u) << dump;
  EXPECT_EQ(joins[0]["friend"].asUInt64(), kFern);
  // This is the line seeded for Fern, not the "--join=me" that the game set for itself.
  EXPECT_EQ(joins[0]["line"].asString(), "--join=fern");
  std::vector<Json::Value> changed = Lines("event", 12017);
  ASSERT_EQ(changed.size(), 1u) << dump;
  ASSERT_EQ(changed[0]["friends"].size(), 1u) << dump;
  EXPECT_EQ(changed[0]["friends"][0]["velk_id"].asUInt64(), kFern);
  // Comparing whole objects also proves that neither of the library's keys is among the pairs.
  Json::Value expected(Json::objectValue);
  expected["level"] = "9";
  EXPECT_EQ(changed[0]["friends"][0]["pairs"], expected) << dump;
}

}  // namespace
}  // namespace velk
