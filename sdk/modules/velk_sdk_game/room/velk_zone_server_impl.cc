#include "sdk/modules/velk_sdk_game/room/velk_zone_server_impl.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkZoneServerImpl::VelkZoneServerImpl() = default;
VelkZoneServerImpl::~VelkZoneServerImpl() = default;

uint64_t VelkZoneServerImpl::GetComponentVersion() {
  return NeutralAnswer<uint64_t>();
}

int32_t VelkZoneServerImpl::Release() {
  delete this;
  return 0;
}

VelkZoneID VelkZoneServerImpl::GetZoneID() {
  return NeutralAnswer<VelkZoneID>();
}
VelkResult VelkZoneServerImpl::GetZoneNameLanguages(
    VelkArray<VelkString>* /*languages*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetZoneName(
    const VelkString& /*language_filter*/, VelkString* /*zone_name*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetZoneDescriptionLanguages(
    VelkArray<VelkString>* /*languages*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetZoneDescription(
    const VelkString& /*language_filter*/, VelkString* /*zone_description*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetGameServerAddresses(
    VelkArray<VelkString>* /*server_addresses*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetZoneMetadatas(
    VelkArray<VelkKeyValue>* /*key_values*/) {
  return NeutralAnswer<VelkResult>();
}
VelkResult VelkZoneServerImpl::GetChildrenZoneIDs(
    VelkArray<VelkZoneID>* /*zone_ids*/) {
  return NeutralAnswer<VelkResult>();
}
bool VelkZoneServerImpl::IsZoneVisiable() { return NeutralAnswer<bool>(); }
bool VelkZoneServerImpl::IsZoneJoinable() { return NeutralAnswer<bool>(); }
uint32_t VelkZoneServerImpl::GetZoneEnableStartTime() {
  return NeutralAnswer<uint32_t>();
}
uint32_t VelkZoneServerImpl::GetZoneEnableEndTime() {
  return NeutralAnswer<uint32_t>();
}

void VelkZoneServerImpl::SetZoneID(const VelkZoneID& /*zone_id*/) {}
void VelkZoneServerImpl::SetZoneServerInfo(
    const velk_game_protocol::VelkZoneInfo& /*zone_info*/) {}

}  // namespace velk
