// A zone tree as the platform client sends it (command 155): the envelope is
// parsed as every platform package is, handed to the zone-server helper, and
// the root, each of its children and the zones their texts name are opened
// and read, which parses the names, descriptions and properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"

namespace {

volatile size_t sink;

size_t Read(velk::IVelkZoneServer* zone) {
  if (zone == nullptr) return 0;
  size_t total = 0;
  velk::VelkArray<velk::VelkString> texts;
  zone->GetZoneNameLanguages(&texts);
  zone->GetZoneDescriptionLanguages(&texts);
  for (uint32_t i = 0; i < texts.size(); ++i) {
    velk::VelkString text;
    zone->GetZoneName(texts.Item(i), &text);
    total += text.size();
    zone->GetZoneDescription(texts.Item(i), &text);
    total += text.size();
  }
  zone->GetGameServerAddresses(&texts);
  velk::VelkArray<velk::VelkKeyValue> pairs;
  zone->GetZoneMetadatas(&pairs);
  velk::VelkArray<velk::VelkZoneID> children;
  zone->GetChildrenZoneIDs(&children);
  total += texts.size() + pairs.size() + children.size();
  total += zone->IsZoneVisiable() + zone->IsZoneJoinable() +
           zone->GetZoneEnableStartTime() + zone->GetZoneEnableEndTime();
  zone->Release();
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::velk_game_protocol::VelkGameMessage message;
  std::string error;
  if (!velk::ParseMessageFromArray(data, size, &message, &error)) return 0;
  // The tree must be the running game's to be kept.
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId,
                                            message.send_zone_info().game_id());
  velk::VelkZoneServerHelper& helper = velk::VelkZoneServerHelper::Instance();
  helper.ReceivePackageFromPlatform(&message);
  size_t total = Read(helper.OpenZoneServer(velk::VelkZoneID(0), nullptr));
  const auto& root = message.send_zone_info().zone_info();
  for (int i = 0; i < root.velk_zones_size() && i < 8; ++i) {
    const uint64_t id =
        std::strtoull(root.velk_zones(i).velk_zone_id().c_str(), nullptr, 10);
    total += Read(helper.OpenZoneServer(velk::VelkZoneID(id), nullptr));
  }
  sink = total;
  return 0;
}
