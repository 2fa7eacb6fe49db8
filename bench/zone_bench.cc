// Cost of the zone lookups on the game's thread: OpenZoneServer on a tree of
// 10,000 zones (the search, the copy of the zone found and the reading of its
// record) against a plain walk that only finds the node; and turning a
// 1,000-room list answer into the records the game reads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace {

using velk::velk_game_protocol::VelkZoneInfo;

constexpr uint64_t kGame = 4701;

// 100 zones under the root, 99 under each of them: 10,000 with the root.
// Every zone has a name in two languages and three properties.
velk::velk_game_protocol::VelkGameMessage Tree() {
  velk::velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk::velk_game_protocol::VELK_XG_ZONE_SERVER_INFO);
  message.mutable_send_zone_info()->set_game_id(kGame);
  VelkZoneInfo* root = message.mutable_send_zone_info()->mutable_zone_info();
  root->set_velk_zone_id("0");
  uint64_t next_id = 1;
  auto fill = [&next_id](VelkZoneInfo* zone) {
    const std::string id = std::to_string(next_id++);
    zone->set_velk_zone_id(id);
    zone->set_velk_zone_name("{\"zh_CN\": \"zone " + id +
                             "\", \"en_US\": \"Zone " + id + "\"}");
    auto* kv = zone->add_key_value();
    kv->set_key("velk_game_server_addresses");
    kv->set_value("10.0.0.1:7000;10.0.0.2:7000");
    kv = zone->add_key_value();
    kv->set_key("velk_joinable");
    kv->set_value("1");
    kv = zone->add_key_value();
    kv->set_key("mode");
    kv->set_value("pvp");
  };
  for (int i = 0; i < 100; ++i) {
    VelkZoneInfo* child = root->add_velk_zones();
    fill(child);
    for (int j = 0; j < 99; ++j) fill(child->add_velk_zones());
  }
  return message;
}

// The last zone of the tree, which every search must reach.
constexpr uint64_t kLastZone = 9999;

void BM_OpenZoneServer(benchmark::State& state) {
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId,
                                            kGame);
  const auto tree = Tree();
  velk::VelkZoneServerHelper& helper = velk::VelkZoneServerHelper::Instance();
  helper.ReceivePackageFromPlatform(&tree);
  for (auto _ : state) {
    velk::IVelkZoneServer* zone =
        helper.OpenZoneServer(velk::VelkZoneID(kLastZone), nullptr);
    benchmark::DoNotOptimize(zone);
    zone->Release();
  }
}
BENCHMARK(BM_OpenZoneServer);

const VelkZoneInfo* Walk(const VelkZoneInfo& zone, const std::string& id) {
  if (zone.velk_zone_id() == id) return &zone;
  for (const VelkZoneInfo& child : zone.velk_zones()) {
    if (const VelkZoneInfo* found = Walk(child, id)) return found;
  }
  return nullptr;
}

void BM_PlainWalk(benchmark::State& state) {
  const auto tree = Tree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Walk(tree.send_zone_info().zone_info(), std::to_string(kLastZone)));
  }
}
BENCHMARK(BM_PlainWalk);

velk::QueryRoomListResponse RoomList() {
  velk::QueryRoomListResponse list;
  list.set_result(0);
  list.set_total_room_num_in_zone(1000);
  for (int i = 0; i < 1000; ++i) {
    auto* room = list.add_room_list();
    room->set_room_id(5000 + i);
    room->set_zone_id(7);
    room->set_room_name("room number " + std::to_string(i));
    room->set_owner_velk_id(0x0100000000000000ull + i);
    room->set_max_member_num(8);
    room->set_cur_member_num(i % 8);
    room->set_room_type(2);
    room->set_game_server_id(880001);
    for (const char* key : {"map", "mode", "level"}) {
      auto* value = room->add_room_value();
      value->set_room_key(key);
      value->set_room_value("harbour");
    }
  }
  return list;
}

void BM_RoomListToRoomInfo(benchmark::State& state) {
  const velk::QueryRoomListResponse list = RoomList();
  for (auto _ : state) {
    velk::VelkArray<velk::RoomInfo> rooms;
    velk::AppendRoomInfos(list.room_list(), &rooms);
    benchmark::DoNotOptimize(rooms);
  }
}
BENCHMARK(BM_RoomListToRoomInfo);

// The same one record at a time, as a growing array takes them.
void BM_RoomListToRoomInfoPushed(benchmark::State& state) {
  const velk::QueryRoomListResponse list = RoomList();
  for (auto _ : state) {
    velk::VelkArray<velk::RoomInfo> rooms;
    for (const velk::RoomListItem& item : list.room_list()) {
      rooms.push_back(velk::RoomInfoOfListItem(item));
    }
    benchmark::DoNotOptimize(rooms);
  }
}
BENCHMARK(BM_RoomListToRoomInfoPushed);

// The parse of the same answer, for scale.
void BM_RoomListParse(benchmark::State& state) {
  const std::string bytes = RoomList().SerializeAsString();
  for (auto _ : state) {
    velk::QueryRoomListResponse list;
    benchmark::DoNotOptimize(list.ParseFromString(bytes));
  }
}
BENCHMARK(BM_RoomListParse);

}  // namespace

BENCHMARK_MAIN();
