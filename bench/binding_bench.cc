// What the flat binding costs a managed game: appending strings through the
// array exports, deep-copying game-server records through the copy
// constructor export, setting a string field through its export and sending
// a packet through the network export, each beside the plain C++ form of the
// same work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "loader/binding_exports_decl_gen.h"
#include "loader/binding_fakes_gen.h"
#include "sdk/public/velk_game_server.h"
#include "sdk/public/velk_network.h"
#include "sdk/public/velk_sdk.h"

namespace velk {
namespace {

constexpr int kStrings = 1000000;
constexpr int kServers = 1000;
constexpr int kPerServer = 10;

void BM_ExportPushBackStrings(benchmark::State& state) {
  VelkString text("a player name of some length");
  for (auto _ : state) {
    VelkArray<VelkString>* array = CSharp_new_VelkArrayVelkString__SWIG_0();
    for (int i = 0; i < kStrings; ++i) {
      CSharp_VelkArrayVelkString_push_back(array, &text);
    }
    benchmark::DoNotOptimize(CSharp_VelkArrayVelkString_size(array));
    CSharp_delete_VelkArrayVelkString(array);
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_ExportPushBackStrings)->Unit(benchmark::kMillisecond);

void BM_VectorPushBackStrings(benchmark::State& state) {
  std::string text("a player name of some length");
  for (auto _ : state) {
    std::vector<std::string> strings;
    for (int i = 0; i < kStrings; ++i) strings.push_back(text);
    benchmark::DoNotOptimize(strings.data());
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_VectorPushBackStrings)->Unit(benchmark::kMillisecond);

struct PlainServer {
  uint64_t id = 0;
  std::string name;
  std::string map;
  std::string host;
  std::vector<std::string> mods;
  std::vector<std::pair<std::string, std::string>> kvs;
};

void BM_ExportCopyServers(benchmark::State& state) {
  VelkArray<GameServerInfo>* servers =
      CSharp_new_VelkArrayGameServerInfo__SWIG_0();
  GameServerInfo server;
  server.game_server_name = "server name";
  server.game_server_map = "map";
  server.server_host = "10.0.0.1:27015";
  VelkKeyValue pair;
  pair.key = "key of a pair";
  pair.value = "value of a pair";
  for (int i = 0; i < kPerServer; ++i) {
    server.server_mods.push_back(VelkString("a mod name"));
    server.server_kvs.push_back(pair);
  }
  for (int i = 0; i < kServers; ++i) {
    CSharp_VelkArrayGameServerInfo_push_back(servers, &server);
  }
  for (auto _ : state) {
    VelkArray<GameServerInfo>* copy =
        CSharp_new_VelkArrayGameServerInfo__SWIG_3(servers);
    benchmark::DoNotOptimize(copy);
    CSharp_delete_VelkArrayGameServerInfo(copy);
  }
  CSharp_delete_VelkArrayGameServerInfo(servers);
  state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_ExportCopyServers)->Unit(benchmark::kMillisecond);

void BM_VectorCopyServers(benchmark::State& state) {
  PlainServer server;
  server.name = "server name";
  server.map = "map";
  server.host = "10.0.0.1:27015";
  for (int i = 0; i < kPerServer; ++i) {
    server.mods.push_back("a mod name");
    server.kvs.emplace_back("key of a pair", "value of a pair");
  }
  std::vector<PlainServer> servers(kServers, server);
  for (auto _ : state) {
    std::vector<PlainServer> copy = servers;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_VectorCopyServers)->Unit(benchmark::kMillisecond);

void BM_ExportSetStringField(benchmark::State& state) {
  VelkKeyValue pair;
  for (auto _ : state) {
    CSharp_VelkKeyValue_key_set(&pair, "a metadata key");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExportSetStringField);

void BM_DirectSetStringField(benchmark::State& state) {
  VelkKeyValue pair;
  const char* text = "a metadata key";
  benchmark::DoNotOptimize(text);
  for (auto _ : state) {
    pair.key = text;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectSetStringField);

// The game-server list event of 1,000 servers, each with 10 mods and 10 pairs,
// copied through its copy-constructor export against the event's C++ copy
// constructor called directly: the export adds the null check and the walk
// that finds a copy the heap refused part-way.
void BM_ServerListEventCopyRatio(benchmark::State& state) {
  velk_event::GetGameServerListResult list;
  list.user_data = "request";
  list.server_info.resize(kServers);
  for (int i = 0; i < kServers; ++i) {
    GameServerInfo& server = list.server_info.Item(i);
    server.game_server_name = "server name";
    server.game_server_map = "map";
    server.server_host = "127.0.0.1:27015";
    server.server_mods.resize(kPerServer);
    server.server_kvs.resize(kPerServer);
    for (int j = 0; j < kPerServer; ++j) {
      server.server_mods.Item(j) = "a mod of the server";
      server.server_kvs.Item(j).key = "key";
      server.server_kvs.Item(j).value = "a value";
    }
  }
  bench::MeasureAgainstAnchor(
      state, 1,
      [&] {
        auto* copy = CSharp_new_GetGameServerListResult__SWIG_1(&list);
        bool ok = copy != nullptr && copy->server_info.size() == kServers;
        CSharp_delete_GetGameServerListResult(copy);
        return ok;
      },
      [&] {
        auto* copy = new velk_event::GetGameServerListResult(list);
        benchmark::DoNotOptimize(copy);
        bool ok = copy->server_info.size() == kServers;
        delete copy;
        return ok;
      });
}
BENCHMARK(BM_ServerListEventCopyRatio)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// A game server whose SetMetadata reads both texts and nothing more; the
// other operations are the generated fake's and never run here.
class MetadataServer : public binding::generated::FakeIVelkGameServer {
 public:
  VelkResult SetMetadata(const VelkString& key,
                         const VelkString& value) override {
    benchmark::DoNotOptimize(key.c_str());
    benchmark::DoNotOptimize(value.c_str());
    return kSuccess;
  }
};

// A method export with two texts against the direct virtual call on the same
// object that builds the same two strings: the export adds the null checks.
void BM_SetMetadataExportRatio(benchmark::State& state) {
  MetadataServer server;
  IVelkGameServer* object = &server;
  benchmark::DoNotOptimize(object);
  const char* key = "map_rotation";
  const char* value = "harbour,quarry,old town,the long bridge";
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(value);
  bench::MeasureAgainstAnchor(
      state, 1000,
      [&] {
        return CSharp_IVelkGameServer_SetMetadata(object, key, value) == 0;
      },
      [&] {
        const VelkString k(key);
        const VelkString v(value);
        return object->SetMetadata(k, v) == kSuccess;
      });
}
BENCHMARK(BM_SetMetadataExportRatio)->Iterations(400);

// A network whose SendData takes the packet into its send buffer, as the
// peer-to-peer core queues it, and nothing more; the other operations are the
// generated fake's.
class PacketNetwork : public binding::generated::FakeIVelkNetwork {
 public:
  VelkResult SendData(const VelkID& local, const VelkID& remote,
                      const void* data, uint32_t length,
                      uint32_t type) override {
    if (length > sizeof queued_) return kErrorInvalidParam;
    std::memcpy(queued_, data, length);
    benchmark::DoNotOptimize(local.id + remote.id + type);
    benchmark::ClobberMemory();
    return kSuccess;
  }

 private:
  unsigned char queued_[1500];
};

// A 1,200-byte packet through the export against the direct virtual call on
// the same object: the export adds the null checks and reads both ids at
// their addresses, and takes no heap block.
void BM_SendDataExportRatio(benchmark::State& state) {
  PacketNetwork network;
  IVelkNetwork* object = &network;
  benchmark::DoNotOptimize(object);
  const VelkID local(0x0100000000000001ull);
  const VelkID remote(0x0100000000000002ull);
  std::vector<unsigned char> packet(1200, 0x5A);
  bench::MeasureAgainstAnchor(
      state, 1000,
      [&] {
        return CSharp_IVelkNetwork_SendData__SWIG_0(
                   object, &local, &remote, packet.data(), 1200, 3) == 0;
      },
      [&] {
        return object->SendData(local, remote, packet.data(), 1200, 3) ==
               kSuccess;
      });
}
BENCHMARK(BM_SendDataExportRatio)->Iterations(400);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
