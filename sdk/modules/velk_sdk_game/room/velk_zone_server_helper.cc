#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkZoneServerHelper& VelkZoneServerHelper::Instance() {
  static VelkZoneServerHelper helper;
  return helper;
}

VelkZoneServerHelper::VelkZoneServerHelper() = default;
VelkZoneServerHelper::~VelkZoneServerHelper() = default;

VelkZoneID VelkZoneServerHelper::GetPlayerSelectedZoneID() {
  return NeutralAnswer<VelkZoneID>();
}

// Not the implementation's: every tree has its root at 0.
VelkZoneID VelkZoneServerHelper::GetRootZoneID() { return VelkZoneID(0); }

IVelkZoneServer* VelkZoneServerHelper::OpenZoneServer(
    const VelkZoneID& /*zone_id*/, VelkResult* /*result*/) {
  return nullptr;
}

VelkResult VelkZoneServerHelper::AsyncSwitchPlayerSelectedZone(
    const VelkZoneID& /*zone_id*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkZoneServerHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* /*message*/) {}

VelkResult VelkZoneServerHelper::SetPlayerSelectedZoneID(
    const VelkZoneID& /*zone_id*/) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
