// Cost of turning a 1,000-server list answer into the records the game
// reads (17 properties each, the mods as JSON, the full name made per
// server) against the bare parse of the same answer, in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_list_convert.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace {

// Serializes one made-up answer before measuring, then runs two lambdas over the same bytes: one
// parses and converts every item, the other only parses. The parse is common to both, so what the
// first costs beyond the second is the conversion with its vector. Either returns false when the
// parse fails, and the converting side also when the number of records is off. The same game id is
// written into the items and passed to the converter.
constexpr uint64_t kGame = 4702;
constexpr int kServers = 1000;

std::string ListAnswer() {
  velk::GetGameServerListResponse answer;
  answer.set_result(0);
  answer.set_total_gameserver_count(kServers);
  for (int i = 0; i < kServers; ++i) {
    velk::GameServerListItem* item = answer.add_gameserver_list();
    item->mutable_gameserver()->set_velkid(880001 + i);
    item->mutable_gameserver()->set_gameid(kGame);
    // Every value travels as text, numbers and flags included, so the converter is given strings
    // for all 17 properties.
    auto add = [item](const char* name, const std::string& value) {
      velk::GameServerPropertyValue* property = item->add_property_value_list();
      property->set_property_name(name);
      property->set_property_value(value);
    };
    const std::string n = std::to_string(i);
    add("velk_gameserver_servername", "server " + n);
    // The base is 2 to the power 56, so the owner ids need a 64-bit type, both here and wherever
    // the text is read back.
    add("velk_gameserver_owner_velkid",
        std::to_string(72057594037927936ull + i));
    add("velk_gameserver_isdelicate", "1");
    add("velk_gameserver_zoneid", std::to_string(i % 8));
    // The remainder keeps the last octet within 0 to 249; server 250 has the same address as
    // server 0.
    add("velk_gameserver_host", "10.0.0." + std::to_string(i % 250) + ":27015");
    add("velk_gameserver_mapname", "map " + std::to_string(i % 20));
    add("velk_gameserver_haspassword", "0");
    add("velk_gameserver_friendonly", "0");
    add("velk_gameserver_max_player_count", "16");
    add("velk_gameserver_current_player_count", std::to_string(i % 16));
    add("velk_gameserver_bot_player_count", "2");
    add("velk_gameserver_description", "a server for the benchmark " + n);
    add("velk_gameserver_tags", "coop,pvp,eu");
    add("velk_gameserver_spectator_host", "10.0.1.1:27020");
    add("velk_gameserver_version", "1.9.8");
    add("velk_gameserver_server_info", "round 3 of 5");
    // The value is itself a JSON array held in a string, with a newline after the closing bracket.
    add("velk_gameserver_mods", "[\"base\",\"maps\",\"sounds\"]\n");
  }
  return answer.SerializeAsString();
}

void BM_ListAnswerToServerInfoAgainstParse(benchmark::State& state) {
  const std::string bytes = ListAnswer();
  velk::bench::MeasureAgainstAnchor(
      state, 1,
      [&bytes] {
        velk::GetGameServerListResponse answer;
        if (!answer.ParseFromString(bytes)) return false;
        std::vector<velk::GameServerInfo> servers;
        // Reserved up front so that regrowing the vector does not count as conversion cost.
        servers.reserve(answer.gameserver_list_size());
        for (const auto& item : answer.gameserver_list()) {
          servers.push_back(velk::GameServerInfoFromListItem(item, kGame));
        }
        benchmark::DoNotOptimize(servers.data());
        return servers.size() == static_cast<size_t>(kServers);
      },
      [&bytes] {
        velk::GetGameServerListResponse answer;
        if (!answer.ParseFromString(bytes)) return false;
        benchmark::DoNotOptimize(answer.gameserver_list_size());
        return true;
      });
}
BENCHMARK(BM_ListAnswerToServerInfoAgainstParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
