// The process-wide heartbeat that keeps registered game servers listed,
// each under its own ticket. A thin forwarder to its implementation
// (velk_gameserver_heartbeat_pimpl.h); without one Init answers false and the
// rest does nothing.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_H_

#include <cstdint>
#include <memory>

namespace velk {

namespace share {
struct GameTicketSlotRecord;
}  // namespace share

// Update on the game thread (VelkFireEvents); the other operations on the
// game thread or on the pool workers of the game servers' tasks. The
// implementation's lock guards the server list.
class VelkGamesrvHeartBeat {
 public:
  class Pimpl;

  // Made on first use, from any thread.
  static VelkGamesrvHeartBeat& Instance();

  VelkGamesrvHeartBeat(const VelkGamesrvHeartBeat&) = delete;
  VelkGamesrvHeartBeat& operator=(const VelkGamesrvHeartBeat&) = delete;

  bool Init(uint32_t interval_seconds);
  void AddGameServer(uint64_t game_server_id);
  // Replaces the ticket the server's heartbeats go under.
  void UpdateGameServer(uint64_t game_server_id,
                        const share::GameTicketSlotRecord& ticket);
  void RemoveGameServer(uint64_t game_server_id);
  // Once per VelkFireEvents, with the mediator's frame clock.
  void Update(uint64_t now_ms);

 private:
  VelkGamesrvHeartBeat();
  ~VelkGamesrvHeartBeat();

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_H_
