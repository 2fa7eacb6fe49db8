// The factory's zone-server helper: keeps the zone tree that the platform
// client sends (command 155) and the zone the player selected, opens one
// zone at a time, and asks the platform to switch the selected zone. A thin
// forwarder to its implementation; without one every operation answers its
// neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_HELPER_H_

#include <memory>

#include "sdk/public/velk_zone_server.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread: the game's calls and the mediator's platform handler; nothing
// is locked.
class VelkZoneServerHelper : public IVelkZoneServerHelper {
 public:
  class Pimpl;

  // Made on first use, from any thread.
  static VelkZoneServerHelper& Instance();

  VelkZoneServerHelper(const VelkZoneServerHelper&) = delete;
  VelkZoneServerHelper& operator=(const VelkZoneServerHelper&) = delete;

  VelkZoneID GetPlayerSelectedZoneID() override;
  // 0 with or without an implementation.
  VelkZoneID GetRootZoneID() override;
  IVelkZoneServer* OpenZoneServer(const VelkZoneID& zone_id,
                                  VelkResult* result) override;
  VelkResult AsyncSwitchPlayerSelectedZone(const VelkZoneID& zone_id) override;

  // From the mediator: the zone tree (command 155), and the zone that the
  // game's initialize information names.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  VelkResult SetPlayerSelectedZoneID(const VelkZoneID& zone_id);

 private:
  VelkZoneServerHelper();
  ~VelkZoneServerHelper() override;

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ZONE_SERVER_HELPER_H_
