// The server list across processes: the server game hosts a listed server
// with three players under one sandbox platform client, a browsing game
// under another finds it by name in the same sandbox backend and reads its
// players. The host stays listed until the browser signals a file.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxPlayer;
using sandbox::SandboxSession;

// The ids sit above bit 56, so the host is 72057594037928137; a value this large has to be read
// back as a 64-bit integer, which is why the owner is compared through asUInt64.
constexpr uint64_t kPlayerDomain = 1ull << 56;
const SandboxPlayer kHost{kPlayerDomain + 201, 9201, "host"};
const SandboxPlayer kBrowser{kPlayerDomain + 202, 9202, "browser"};

std::string Dump(const std::vector<Json::Value>& lines) {
  std::string all;
  for (const Json::Value& line : lines) all += line.toStyledString();
  return all;
}

TEST(ServerListEndToEndTest, ABrowsingGameFindsAHostedServerAndItsPlayers) {
  const std::string host_game =
      SandboxSession::BinDir() + "/velk_sandbox_server_game";
  const std::string browser_game =
      SandboxSession::BinDir() + "/velk_server_browser_game";
  for (const std::string& program :
       {SandboxSession::PlatformPath(), host_game, browser_game}) {
    // A build without one of these programs skips the test instead of failing it.
    if (access(program.c_str(), X_OK) != 0) {
      GTEST_SKIP() << program << " is not built";
    }
  }
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_NE(backend, nullptr) << error;
  // The process id spreads parallel runs over different game ids: pid 123456 gives 7001 + 23456 *
  // 10 = 241561. The pipe id adds 1500000000, and the largest sum, 1501006991, still fits in 32
  // bits.
  const uint64_t game_id = 7001 + static_cast<uint64_t>(getpid() % 100000) * 10;
  const uint32_t pipe_id = static_cast<uint32_t>(game_id) + 1500000000u;

  SandboxSession host("velk_gsh");
  sandbox::PointSessionAtBackend(&host, *backend);
  // The path is only named here. The file must not exist until the browser has read the list,
  // since the host leaves as soon as it sees it.
  const std::string hold = (host.dir() / "browsed").string();
  Json::Value steps(Json::arrayValue);
  Json::Value init;
  init["at_ms"] = 0;
  init["send"] =
      sandbox::InitializeInfoText(backend.get(), host, game_id, kHost);
  steps.append(init);
  ASSERT_TRUE(host.Start(pipe_id, steps, host_game,
                         {"--server_game_id=" + std::to_string(game_id),
                          "--players=3", "--hold_file=" + hold},
                         &error,
                         {"--launch_record=" + std::to_string(game_id)}))
      << error;

  SandboxSession browser("velk_gsb");
  sandbox::PointSessionAtBackend(&browser, *backend);
  Json::Value calls(Json::arrayValue);
  // A server can be listed before its players are counted, so the search waits for three of them
  // instead of taking the first match.
  calls.append(sandbox::ScriptedCall(
      "find", {{"name", "sandbox server"}, {"players", 3}}));
  calls.append(sandbox::ScriptedCall("players"));
  // The extra field keeps the 0 as it is; a plain id of 0 would be replaced by the server found
  // before.
  calls.append(sandbox::ScriptedCall("players", {{"id", 0}, {"zero", true}}));
  // Signalling comes last because the questions above need the host to be listed still.
  calls.append(sandbox::ScriptedCall("signal", {{"file", hold}}));
  ASSERT_TRUE(sandbox::StartScriptedGame(&browser, backend.get(), browser_game,
                                         game_id, kBrowser, calls,
                                         Json::Value(Json::arrayValue), &error))
      << error;

  // The browser is waited for first, so that the write below cannot release the host while the
  // browser is still asking.
  EXPECT_EQ(browser.Finish(&error), 0) << error;
  // A browser that failed never signals: release the host all the same.
  std::ofstream(hold) << "1";
  EXPECT_EQ(host.Finish(&error), 0) << error;
  const std::vector<Json::Value> lines = sandbox::ScriptedGameLines(browser);
  // Checked before back() is called, which is undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  const std::string dump = Dump(lines);
  EXPECT_TRUE(lines.back()["done"].asBool()) << dump;

  uint64_t server_id = 0;
  std::vector<Json::Value> player_lists;
  Json::Value refused;
  for (const Json::Value& line : lines) {
    // Lines lacking a key read as null, which converts to an empty string or 0. A search that
    // timed out therefore leaves server_id at 0 and stops at the assertion after the loop.
    if (line["call"].asString() == "find") {
      server_id = line["found"].asUInt64();
      EXPECT_EQ(line["current"].asInt(), 3) << dump;
      EXPECT_EQ(line["owner"].asUInt64(), kHost.velk_id) << dump;
      EXPECT_EQ(line["map"].asString(), "sandbox map") << dump;
    }
    if (line.isMember("event") && line["event"].asInt() == 3007) {
      player_lists.push_back(line);
    }
    // If no question is refused, the value stays null, its result reads as 0 and the comparison
    // with 2 fails.
    if (line["call"].asString() == "players" && line["result"].asInt() != 0) {
      refused = line;
    }
  }
  ASSERT_NE(server_id, 0u) << dump;
  // The id-0 question was refused at once, with no event.
  EXPECT_EQ(refused["result"].asInt(), 2) << dump;
  // Two player questions were asked, yet one event is expected: the refused one must not produce a
  // second.
  ASSERT_EQ(player_lists.size(), 1u) << dump;
  const Json::Value& list = player_lists[0];
  EXPECT_EQ(list["result"].asInt(), 0);
  EXPECT_EQ(list["server"].asUInt64(), server_id);
  ASSERT_EQ(list["players"].size(), 3u) << dump;
  // These are the values the server game makes up, in the order it reported them: i = 0 is 1001,
  // player1 with score 10, and i = 2 is 1003, player3 with score 30.
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(list["players"][i]["id"].asUInt64(), 1001u + i);
    EXPECT_EQ(list["players"][i]["name"].asString(),
              "player" + std::to_string(i + 1));
    EXPECT_EQ(list["players"][i]["score"].asInt64(), 10 * (i + 1));
  }
  // The players came from the server itself, under its own credential.
  bool joined_by_server = false;
  for (const sandbox::DecodedCall& call : backend->Calls()) {
    if (call.method == "GameServerServer.PlayerJoin") {
      // Each join call overwrites the flag, so the last one recorded decides.
      joined_by_server = call.userid == server_id;
    }
  }
  EXPECT_TRUE(joined_by_server);
}

}  // namespace
}  // namespace velk
