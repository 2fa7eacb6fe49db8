// One zone that the zone-server helper opened for the game: a thin forwarder
// to the zone's implementation, which reads the zone's record once (names and
// descriptions by language, server addresses, metadata, flags and times) and
// then only answers from what it read. Without an implementation every
// operation answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_zone_server.h"

namespace velk {

namespace velk_game_protocol {
class VelkZoneInfo;
}  // namespace velk_game_protocol

// Game thread; nothing is locked.
class VelkZoneServerImpl : public IVelkZoneServer {
 public:
  class Pimpl;

  VelkZoneServerImpl();
  ~VelkZoneServerImpl() override;
  VelkZoneServerImpl(const VelkZoneServerImpl&) = delete;
  VelkZoneServerImpl& operator=(const VelkZoneServerImpl&) = delete;

  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  VelkZoneID GetZoneID() override;
  VelkResult GetZoneNameLanguages(VelkArray<VelkString>* languages) override;
  VelkResult GetZoneName(const VelkString& language_filter,
                         VelkString* zone_name) override;
  VelkResult GetZoneDescriptionLanguages(
      VelkArray<VelkString>* languages) override;
  VelkResult GetZoneDescription(const VelkString& language_filter,
                                VelkString* zone_description) override;
  VelkResult GetGameServerAddresses(
      VelkArray<VelkString>* server_addresses) override;
  VelkResult GetZoneMetadatas(VelkArray<VelkKeyValue>* key_values) override;
  VelkResult GetChildrenZoneIDs(VelkArray<VelkZoneID>* zone_ids) override;
  bool IsZoneVisiable() override;
  bool IsZoneJoinable() override;
  uint32_t GetZoneEnableStartTime() override;
  uint32_t GetZoneEnableEndTime() override;

  // How the zone-server helper fills a zone it opens.
  void SetZoneID(const VelkZoneID& zone_id);
  void SetZoneServerInfo(const velk_game_protocol::VelkZoneInfo& zone_info);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_IMPL_H_
