// Rooms across processes: two games on the public headers, each under its own
// sandbox platform client, are two players who meet in one room of one
// sandbox backend. A creates the room, B opens and joins it; they meet at
// marker files in a folder of the test.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxPlayer;
using sandbox::SandboxSession;

constexpr uint64_t kPlayerDomain = 1ull << 56;
const SandboxPlayer kA{kPlayerDomain + 101, 9101, "alpha"};
const SandboxPlayer kB{kPlayerDomain + 102, 9102, "bravo"};
constexpr char kPassword[] = "hunter2";
constexpr int kZone = 7;

// One player's run: its session, its game's lines and what its platform
// client received.
struct Seat {
  std::unique_ptr<SandboxSession> session;
  std::vector<Json::Value> lines;

  // The lines of `op` calls, in order.
  std::vector<Json::Value> Calls(const std::string& op) const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : lines) {
      if (line["call"].asString() == op) found.push_back(line);
    }
    return found;
  }
  std::vector<Json::Value> Events(int id) const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : lines) {
      if (line.isMember("event") && line["event"].asInt() == id) {
        found.push_back(line);
      }
    }
    return found;
  }
  std::string Dump() const {
    std::string all;
    for (const Json::Value& line : lines) all += line.toStyledString();
    return all;
  }
};

// The ids of a JSON list, which reads them back as signed where they fit.
std::vector<uint64_t> Ids(const Json::Value& list) {
  std::vector<uint64_t> ids;
  for (const Json::Value& id : list) ids.push_back(id.asUInt64());
  return ids;
}

class RoomEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_room_test_game";
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    game_id_ = 6000 + static_cast<uint64_t>(getpid() % 100000) * 10;
    // B is among A's friends.
    backend_->SeedFriendList(kA.xkq_id, {{kB.velk_id, 1, 0}});
  }

  // Runs A's and B's calls at once, each game under its own platform client;
  // with `notices` each client pushes its player's room notices to its game.
  void Play(const Json::Value& a_calls, const Json::Value& b_calls,
            bool notices = false) {
    std::string error;
    SandboxPlayer a = kA;
    SandboxPlayer b = kB;
    // With the NAT stand-ins, the platform enables the network module.
    a.need_network = b.need_network = nat_ != nullptr;
    for (auto [seat, player, calls, name] :
         {std::tuple{&a_, &a, &a_calls, "a"},
          std::tuple{&b_, &b, &b_calls, "b"}}) {
      // Short: the pipe paths below it must fit a socket address.
      seat->session =
          std::make_unique<SandboxSession>(std::string("velk_rm") + name);
      sandbox::PointSessionAtBackend(seat->session.get(), *backend_);
      std::vector<std::string> client_args;
      if (notices) {
        client_args = {
            "--room_notices_for=" + std::to_string(player->velk_id),
            "--room_notices_game_id=" + std::to_string(game_id_),
            "--backend_url=https://localhost:" +
                std::to_string(backend_->port()),
            "--backend_ca=" + sandbox::SharedTestPki().ca.ca_path(),
        };
      }
      ASSERT_TRUE(sandbox::StartScriptedGame(
          seat->session.get(), backend_.get(), game_, game_id_, *player, *calls,
          Json::Value(Json::arrayValue), &error, client_args))
          << error;
    }
    for (Seat* seat : {&a_, &b_}) {
      EXPECT_EQ(seat->session->Finish(&error), 0) << error;
      seat->lines = sandbox::ScriptedGameLines(*seat->session);
      ASSERT_FALSE(seat->lines.empty());
      EXPECT_TRUE(seat->lines.back()["done"].asBool()) << seat->Dump();
    }
  }

  // Releases the backend's held reply once `marker` exists (a game's
  // signal), or after two minutes, so a game that never signals still ends.
  std::thread ReleaseOnceExists(const std::string& marker) {
    return std::thread([this, marker] {
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::minutes(2);
      std::error_code error;
      while (!fs::exists(marker, error) &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      backend_->ReleaseHeldReply();
    });
  }

  // The room calls one player's credential made, by method.
  int CallsOf(uint64_t velk_id, const std::string& method) const {
    int count = 0;
    for (const sandbox::DecodedCall& call : backend_->Calls()) {
      count += call.userid == velk_id && call.method == method;
    }
    return count;
  }

  // The NAT online server and channel relay in this process, named by the
  // backend: the players' direct path.
  void StartNat() {
    std::string error;
    channel_relay_ = sandbox::ChannelRelayServer::Start(0, &error);
    ASSERT_NE(channel_relay_, nullptr) << error;
    nat_ = sandbox::NatOnlineServer::Start(0, &error);
    ASSERT_NE(nat_, nullptr) << error;
    sandbox::RelayAnswer relay;
    relay.relay_port = channel_relay_->port();
    backend_->SetRelayAnswer(relay);
    sandbox::ClientConfigAnswer config;
    config.first_port = config.second_port = nat_->port();
    config.other_configs = {};
    backend_->SetClientConfigAnswer(config);
  }

  std::string game_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<sandbox::ChannelRelayServer> channel_relay_;
  std::unique_ptr<sandbox::NatOnlineServer> nat_;
  uint64_t game_id_ = 0;
  Seat a_;
  Seat b_;
};

TEST_F(RoomEndToEndTest, TwoPlayersMeetInOneRoom) {
  fs::path meet =
      fs::temp_directory_path() / ("velk_rm_meet_" + std::to_string(getpid()));
  fs::remove_all(meet);
  fs::create_directories(meet);
  auto file = [&](const char* name) { return (meet / name).string(); };
  const Json::UInt64 a = kA.velk_id;
  const Json::UInt64 b = kB.velk_id;
  const Json::Value a_calls = [&] {
    Json::Value c(Json::arrayValue);
    c.append(sandbox::ScriptedCall(
        "create",
        {{"name", "duel"}, {"password", kPassword}, {"zone_id", kZone}}));
    c.append(sandbox::ScriptedCall("info"));
    c.append(sandbox::ScriptedCall("publish", {{"file", file("room")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("b_joined")}}));
    c.append(sandbox::ScriptedCall("members"));
    c.append(sandbox::ScriptedCall(
        "wait", {{"event", 12010}}));  // the start-up friend list
    c.append(sandbox::ScriptedCall("friends_in_room"));
    c.append(sandbox::ScriptedCall("kick", {{"member", 0}}));
    c.append(sandbox::ScriptedCall("set_joinable", {{"value", false}}));
    c.append(sandbox::ScriptedCall("set_game_server", {{"id", 880123}}));
    c.append(sandbox::ScriptedCall("user_rooms"));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("a_closed")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("b_refused")}}));
    c.append(sandbox::ScriptedCall("set_joinable", {{"value", true}}));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("a_opened")}}));
    c.append(
        sandbox::ScriptedCall("wait_file", {{"file", file("b_rejoined")}}));
    c.append(sandbox::ScriptedCall("set_owner", {{"velk_id", b}}));
    c.append(sandbox::ScriptedCall("kick", {{"member", b}}));
    c.append(sandbox::ScriptedCall("info"));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("a_handed")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("b_kicked")}}));
    c.append(sandbox::ScriptedCall("user_rooms"));
    return c;
  }();
  const Json::Value b_calls = [&] {
    Json::Value c(Json::arrayValue);
    c.append(sandbox::ScriptedCall("open", {{"room_file", file("room")}}));
    c.append(sandbox::ScriptedCall("info"));
    c.append(sandbox::ScriptedCall("join", {{"password", "hunter3"}}));
    c.append(sandbox::ScriptedCall("join", {{"password", kPassword}}));
    c.append(sandbox::ScriptedCall("join", {{"password", kPassword}}));
    c.append(sandbox::ScriptedCall("kick", {{"member", a}}));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("b_joined")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("a_closed")}}));
    // The backend holds the first leave's answer until both calls are made,
    // so the second surely finds it in flight.
    c.append(sandbox::ScriptedCall("leave"));
    c.append(sandbox::ScriptedCall("leave"));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("b_left_twice")}}));
    c.append(sandbox::ScriptedCall("wait", {{"event", 10011}}));
    c.append(sandbox::ScriptedCall("info"));
    c.append(sandbox::ScriptedCall("join", {{"password", kPassword}}));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("b_refused")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("a_opened")}}));
    c.append(sandbox::ScriptedCall("join", {{"password", kPassword}}));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("b_rejoined")}}));
    c.append(sandbox::ScriptedCall("wait_file", {{"file", file("a_handed")}}));
    // A second handle on the room sees the new owner.
    c.append(sandbox::ScriptedCall("open", {{"room_file", file("room")}}));
    c.append(sandbox::ScriptedCall("info"));
    c.append(sandbox::ScriptedCall("kick", {{"member", a}}));
    c.append(sandbox::ScriptedCall("signal", {{"file", file("b_kicked")}}));
    // The second handle never asked to join; the first did and leaves.
    c.append(sandbox::ScriptedCall("release"));
    c.append(sandbox::ScriptedCall("release", {{"expect_leave", true}}));
    return c;
  }();
  backend_->HoldNextReplyOf("RoomServer.LeaveRoom");
  std::thread release = ReleaseOnceExists(file("b_left_twice"));
  Play(a_calls, b_calls);
  release.join();
  std::error_code ignored;
  fs::remove_all(meet, ignored);
  const std::string a_dump = a_.Dump();
  const std::string b_dump = b_.Dump();

  // A made the room and owns it alone.
  std::vector<Json::Value> created = a_.Calls("create");
  ASSERT_EQ(created.size(), 1u) << a_dump;
  EXPECT_EQ(created[0]["result"].asInt(), 0) << a_dump;
  const uint64_t room_id = created[0]["room_id"].asUInt64();
  EXPECT_NE(room_id, 0u);
  std::vector<Json::Value> a_info = a_.Calls("info");
  ASSERT_EQ(a_info.size(), 2u) << a_dump;
  EXPECT_EQ(a_info[0]["owner"].asUInt64(), a);
  EXPECT_EQ(Ids(a_info[0]["members"]), std::vector<uint64_t>{a});
  EXPECT_EQ(a_info[0]["zone_id"].asInt(), kZone);
  EXPECT_TRUE(a_info[0]["has_password"].asBool());
  EXPECT_TRUE(a_info[0]["joinable"].asBool());
  EXPECT_EQ(a_info[0]["name"].asString(), "duel");

  // B opened it without joining, then joined with the password only.
  std::vector<Json::Value> b_info = b_.Calls("info");
  ASSERT_EQ(b_info.size(), 3u) << b_dump;
  EXPECT_EQ(b_.Calls("open")[0]["result"].asInt(), 0) << b_dump;
  EXPECT_EQ(b_info[0]["owner"].asUInt64(), a);
  EXPECT_EQ(Ids(b_info[0]["members"]), std::vector<uint64_t>{a});
  std::vector<Json::Value> joins = b_.Events(10005);
  ASSERT_EQ(joins.size(), 5u) << b_dump;
  const int kExpectedJoins[] = {3031, 0, 3016, 3032, 0};
  for (size_t i = 0; i < joins.size(); ++i) {
    EXPECT_EQ(joins[i]["result"].asInt(), kExpectedJoins[i]) << i;
    EXPECT_EQ(joins[i]["room_id"].asUInt64(), room_id);
  }
  // Only the owner kicks: B's try is refused at once, A's id 0 too.
  std::vector<Json::Value> b_kicks = b_.Calls("kick");
  ASSERT_EQ(b_kicks.size(), 2u) << b_dump;
  EXPECT_EQ(b_kicks[0]["result"].asInt(), 1);
  std::vector<Json::Value> a_kicks = a_.Calls("kick");
  ASSERT_EQ(a_kicks.size(), 2u) << a_dump;
  EXPECT_EQ(a_kicks[0]["result"].asInt(), 2);

  // A sees both members, B among its friends.
  std::vector<Json::Value> members = a_.Events(10004);
  ASSERT_EQ(members.size(), 1u) << a_dump;
  EXPECT_EQ(members[0]["result"].asInt(), 0);
  EXPECT_EQ(members[0]["member_num"].asUInt(), 2u);
  EXPECT_EQ(members[0]["members"][0]["id"].asUInt64(), a);
  EXPECT_EQ(members[0]["members"][1]["id"].asUInt64(), b);
  std::vector<Json::Value> friends = a_.Calls("friends_in_room");
  ASSERT_EQ(friends.size(), 1u) << a_dump;
  EXPECT_EQ(friends[0]["result"].asInt(), 0);
  EXPECT_EQ(Ids(friends[0]["friends"]), std::vector<uint64_t>{b});

  // The owner's settings: the closed room refused B's join, the listing
  // carries the type and the game server.
  for (const Json::Value& set : a_.Calls("set_joinable")) {
    EXPECT_TRUE(set["answer"].asBool()) << a_dump;
  }
  ASSERT_EQ(a_.Calls("set_game_server").size(), 1u);
  EXPECT_TRUE(a_.Calls("set_game_server")[0]["answer"].asBool());
  std::vector<Json::Value> lists = a_.Events(10013);
  ASSERT_EQ(lists.size(), 2u) << a_dump;
  EXPECT_EQ(lists[0]["result"].asInt(), 0);
  ASSERT_EQ(lists[0]["rooms"].size(), 1u) << a_dump;
  const Json::Value& listed = lists[0]["rooms"][0];
  EXPECT_EQ(listed["room_id"].asUInt64(), room_id);
  EXPECT_EQ(listed["type"].asInt(), 2);
  EXPECT_EQ(listed["game_server"].asUInt64(), 880123u);
  EXPECT_FALSE(listed["joinable"].asBool());

  // B's two leaves sent one; the leave cleared B's owner.
  std::vector<Json::Value> leaves = b_.Events(10011);
  ASSERT_EQ(leaves.size(), 2u) << b_dump;
  EXPECT_EQ(leaves[0]["result"].asInt(), 0);
  EXPECT_EQ(leaves[0]["room_id"].asUInt64(), room_id);
  EXPECT_EQ(leaves[1]["result"].asInt(), 0);
  EXPECT_EQ(b_info[1]["owner"].asUInt64(), 0u);

  // A handed the room to B and is then no owner to kick; B's new handle
  // sees it and kicks A out, so A lists no room any more.
  ASSERT_EQ(a_.Calls("set_owner").size(), 1u);
  EXPECT_TRUE(a_.Calls("set_owner")[0]["answer"].asBool());
  EXPECT_EQ(a_kicks[1]["result"].asInt(), 1);
  EXPECT_EQ(a_info[1]["owner"].asUInt64(), b);
  EXPECT_EQ(b_info[2]["owner"].asUInt64(), b);
  EXPECT_EQ(b_kicks[1]["result"].asInt(), 0);
  std::vector<Json::Value> kicked = b_.Events(10006);
  ASSERT_EQ(kicked.size(), 1u) << b_dump;
  EXPECT_EQ(kicked[0]["result"].asInt(), 0);
  EXPECT_EQ(kicked[0]["kicked_id"].asUInt64(), a);
  EXPECT_EQ(lists[1]["result"].asInt(), 0);
  EXPECT_EQ(lists[1]["rooms"].size(), 0u) << a_dump;

  // What reached the backend: A never joined or left; B left twice, once by
  // its call and once when its joined handle was released, which emptied
  // the room.
  EXPECT_EQ(CallsOf(a, "RoomServer.LeaveRoom"), 0);
  EXPECT_EQ(CallsOf(a, "RoomServer.KickMember"), 0);
  EXPECT_EQ(CallsOf(b, "RoomServer.JoinRoom"), 5);
  EXPECT_EQ(CallsOf(b, "RoomServer.LeaveRoom"), 2);
  EXPECT_EQ(CallsOf(b, "RoomServer.KickMember"), 1);
  sandbox::SeededRoom left;
  EXPECT_FALSE(backend_->RoomOf(room_id, &left));
}

// What one player does reaches the other's game as room notices: B hears of
// A's room data after its copy was reloaded, A of B's leave, B of the owner
// hand-over, B of its own kick, and A of the room's end when it leaves last.
TEST_F(RoomEndToEndTest, NoticesReachTheOtherPlayersGame) {
  fs::path meet =
      fs::temp_directory_path() / ("velk_rm_note_" + std::to_string(getpid()));
  fs::remove_all(meet);
  fs::create_directories(meet);
  auto file = [&](const char* name) { return (meet / name).string(); };
  const Json::UInt64 a = kA.velk_id;
  const Json::UInt64 b = kB.velk_id;
  Json::Value a_calls(Json::arrayValue);
  for (Json::Value call : {
           sandbox::ScriptedCall("create",
                                 {{"name", "notes"}, {"zone_id", kZone}}),
           sandbox::ScriptedCall("publish", {{"file", file("room")}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_joined")}}),
           sandbox::ScriptedCall("set_data",
                                 {{"key", "map"}, {"value", "dune"}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_read")}}),
           // B's join, then B's leave.
           sandbox::ScriptedCall("wait", {{"event", 11002}, {"count", 2}}),
           sandbox::ScriptedCall("signal", {{"file", file("a_saw_leave")}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_rejoined")}}),
           sandbox::ScriptedCall("set_owner", {{"velk_id", b}}),
           // Both hand-overs: A's to B and B's back.
           sandbox::ScriptedCall("wait", {{"event", 11005}, {"count", 2}}),
           sandbox::ScriptedCall("kick", {{"member", b}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_kicked")}}),
           // The last member leaves.
           sandbox::ScriptedCall("leave"),
           sandbox::ScriptedCall("wait", {{"event", 11004}}),
       }) {
    a_calls.append(call);
  }
  Json::Value b_calls(Json::arrayValue);
  for (Json::Value call : {
           sandbox::ScriptedCall("open", {{"room_file", file("room")}}),
           sandbox::ScriptedCall("watch", {{"key", "map"}}),
           sandbox::ScriptedCall("join"),
           sandbox::ScriptedCall("signal", {{"file", file("b_joined")}}),
           sandbox::ScriptedCall("wait", {{"event", 11001}}),
           sandbox::ScriptedCall("signal", {{"file", file("b_read")}}),
           sandbox::ScriptedCall("leave"),
           sandbox::ScriptedCall("wait", {{"event", 10011}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("a_saw_leave")}}),
           sandbox::ScriptedCall("join"),
           sandbox::ScriptedCall("signal", {{"file", file("b_rejoined")}}),
           sandbox::ScriptedCall("wait", {{"event", 11005}}),
           sandbox::ScriptedCall("set_owner", {{"velk_id", a}}),
           // B's own hand-back follows its list reload, while the kick
           // reaches the game at once: B ends only once it heard both.
           sandbox::ScriptedCall("wait", {{"event", 11005}, {"count", 2}}),
           sandbox::ScriptedCall("signal", {{"file", file("b_heard_both")}}),
           sandbox::ScriptedCall("wait", {{"event", 11003}}),
           sandbox::ScriptedCall("signal", {{"file", file("b_kicked")}}),
       }) {
    b_calls.append(call);
  }
  // The backend holds A's kick until B heard both hand-overs, so the kick
  // never overtakes B's reload behind its second 11005.
  backend_->HoldNextReplyOf("RoomServer.KickMember");
  std::thread release = ReleaseOnceExists(file("b_heard_both"));
  Play(a_calls, b_calls, /*notices=*/true);
  release.join();
  std::error_code ignored;
  fs::remove_all(meet, ignored);
  const std::string a_dump = a_.Dump();
  const std::string b_dump = b_.Dump();
  std::vector<Json::Value> created = a_.Calls("create");
  ASSERT_EQ(created.size(), 1u) << a_dump;
  const uint64_t room_id = created[0]["room_id"].asUInt64();
  ASSERT_EQ(a_.Calls("set_data").size(), 1u) << a_dump;
  EXPECT_TRUE(a_.Calls("set_data")[0]["answer"].asBool()) << a_dump;

  // The room's own data changed; B's handler already reads the new value.
  std::vector<Json::Value> data = b_.Events(11001);
  ASSERT_EQ(data.size(), 1u) << b_dump;
  EXPECT_EQ(data[0]["room_id"].asUInt64(), room_id);
  EXPECT_EQ(data[0]["changer_id"].asUInt64(), room_id);
  EXPECT_EQ(data[0]["watched"].asString(), "dune") << b_dump;

  // A heard B come, go and come back, in that order.
  std::vector<Json::Value> members = a_.Events(11002);
  ASSERT_EQ(members.size(), 3u) << a_dump;
  const int kStates[] = {1, 2, 1};
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i]["room_id"].asUInt64(), room_id) << i;
    EXPECT_EQ(members[i]["changer_id"].asUInt64(), b) << i;
    EXPECT_EQ(members[i]["state_change"].asInt(), kStates[i]) << i;
  }

  // The room went to B and back to A; each member heard both. Each 11005
  // follows its own list reload on the task pool, so two hand-overs close
  // together may arrive in either order.
  for (const Seat* seat : {&a_, &b_}) {
    std::vector<Json::Value> owners = seat->Events(11005);
    ASSERT_EQ(owners.size(), 2u) << seat->Dump();
    std::set<std::pair<uint64_t, uint64_t>> changes;
    for (const Json::Value& owner : owners) {
      changes.emplace(owner["old_owner"].asUInt64(),
                      owner["new_owner"].asUInt64());
    }
    EXPECT_EQ(changes,
              (std::set<std::pair<uint64_t, uint64_t>>{{a, b}, {b, a}}))
        << seat->Dump();
  }
  ASSERT_EQ(b_.Calls("set_owner").size(), 1u) << b_dump;
  EXPECT_TRUE(b_.Calls("set_owner")[0]["answer"].asBool()) << b_dump;

  // B learns it was the one kicked, and by whom.
  std::vector<Json::Value> kicks = b_.Events(11003);
  ASSERT_EQ(kicks.size(), 1u) << b_dump;
  EXPECT_EQ(kicks[0]["room_id"].asUInt64(), room_id);
  EXPECT_EQ(kicks[0]["kicked_id"].asUInt64(), b);
  EXPECT_EQ(kicks[0]["kicker_id"].asUInt64(), a);

  // A, alone after the kick, left last and so ended the room.
  std::vector<Json::Value> ended = a_.Events(11004);
  ASSERT_EQ(ended.size(), 1u) << a_dump;
  EXPECT_EQ(ended[0]["room_id"].asUInt64(), room_id);
  EXPECT_TRUE(b_.Events(11004).empty()) << b_dump;
  sandbox::SeededRoom left;
  EXPECT_FALSE(backend_->RoomOf(room_id, &left));
}

// The password the players typed appears in no log line of either game and
// in no line either platform client wrote.
TEST_F(RoomEndToEndTest, PasswordReachesNoLog) {
  Json::Value a_calls(Json::arrayValue);
  a_calls.append(sandbox::ScriptedCall(
      "create", {{"name", "vault"}, {"password", kPassword}}));
  a_calls.append(sandbox::ScriptedCall("join", {{"password", kPassword}}));
  a_calls.append(sandbox::ScriptedCall("join", {{"password", "hunter2x"}}));
  Json::Value b_calls(Json::arrayValue);
  b_calls.append(sandbox::ScriptedCall("user_rooms"));
  Play(a_calls, b_calls);
  int files = 0;
  int join_traces = 0;
  for (Seat* seat : {&a_, &b_}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(seat->session->dir())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() ||
          (entry.path().extension() != ".log" && name != "journal.jsonl")) {
        continue;
      }
      ++files;
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        join_traces += line.find("[Room]DoJoinRoom") != std::string::npos;
        EXPECT_EQ(line.find(kPassword), std::string::npos)
            << entry.path() << ":" << number << ": " << line;
      }
    }
  }
  EXPECT_GE(files, 4);        // each game's log and each client's journal
  EXPECT_GT(join_traces, 0);  // the lines that would show it were written
  EXPECT_EQ(a_.Events(10005).size(), 2u) << a_.Dump();
}

// Member data between two members of one room, over the direct path: each
// arrives as event 11006 at the member it was sent to, with its sender, type
// and bytes, and never in that player's network queue.
TEST_F(RoomEndToEndTest, MemberDataArriveAsTheirRoomEvent) {
  ASSERT_NO_FATAL_FAILURE(StartNat());
  fs::path meet =
      fs::temp_directory_path() / ("velk_rm_data_" + std::to_string(getpid()));
  fs::remove_all(meet);
  fs::create_directories(meet);
  auto file = [&](const char* name) { return (meet / name).string(); };
  const Json::UInt64 a = kA.velk_id;
  const Json::UInt64 b = kB.velk_id;
  Json::Value a_calls(Json::arrayValue);
  for (Json::Value call : {
           sandbox::ScriptedCall("create",
                                 {{"name", "chat"}, {"zone_id", kZone}}),
           sandbox::ScriptedCall("publish", {{"file", file("room")}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_joined")}}),
           sandbox::ScriptedCall("members"),
           sandbox::ScriptedCall(
               "send_to_member",
               {{"member", b}, {"text", "to b"}, {"type", 31}}),
           sandbox::ScriptedCall("wait", {{"event", 11006}}),
           sandbox::ScriptedCall("signal", {{"file", file("a_got")}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("b_got")}}),
       }) {
    a_calls.append(call);
  }
  Json::Value b_calls(Json::arrayValue);
  for (Json::Value call : {
           sandbox::ScriptedCall("open", {{"room_file", file("room")}}),
           sandbox::ScriptedCall("join"),
           sandbox::ScriptedCall("members"),
           sandbox::ScriptedCall("signal", {{"file", file("b_joined")}}),
           sandbox::ScriptedCall("wait", {{"event", 11006}}),
           sandbox::ScriptedCall(
               "send_to_member",
               {{"member", a}, {"text", "to a"}, {"type", 32}}),
           sandbox::ScriptedCall("signal", {{"file", file("b_got")}}),
           sandbox::ScriptedCall("wait_file", {{"file", file("a_got")}}),
       }) {
    b_calls.append(call);
  }
  Play(a_calls, b_calls);
  struct Case {
    Seat* seat;
    uint64_t from;
    const char* text;
    uint32_t type;
  } const kCases[] = {{&a_, kB.velk_id, "to a", 32},
                      {&b_, kA.velk_id, "to b", 31}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.seat->lines.back()["done"].asBool()) << c.seat->Dump();
    const std::vector<Json::Value> got = c.seat->Events(11006);
    ASSERT_EQ(got.size(), 1u) << c.seat->Dump();
    EXPECT_EQ(got[0]["from"].asUInt64(), c.from);
    EXPECT_EQ(got[0]["type"].asUInt(), c.type);
    EXPECT_EQ(got[0]["text"].asString(), c.text);
    // Not a session the game network is asked for.
    EXPECT_TRUE(c.seat->Events(16001).empty()) << c.seat->Dump();
  }
  fs::remove_all(meet);
}

}  // namespace
}  // namespace velk
