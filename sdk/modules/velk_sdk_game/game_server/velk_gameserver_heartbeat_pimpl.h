// The process-wide heartbeat behind VelkGamesrvHeartBeat: it keeps every
// registered game server listed with "GameServerServer.LogOnHeartbeat", one
// request per server under that server's own ticket, and tells the game with
// event 3008 when a server has gone three intervals without a success.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_PIMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"

namespace velk {

// Update runs on the game thread, DoLogOnHeartbeat on a pool worker, the
// rest on whichever thread the game-server object uses. `lock_` guards every
// field below it and is never held during a backend call or while firing.
class VelkGamesrvHeartBeat::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(GameServerOutside outside);

  // The first call starts the heartbeat and reads the game id; the first
  // non-zero interval (seconds) is kept for good. Always true.
  bool Init(uint32_t interval_seconds);
  // A server already registered keeps its last-success time.
  void AddGameServer(uint64_t game_server_id);
  // Ignored for a server that is not registered.
  void SetGameServerTicket(uint64_t game_server_id,
                           const share::GameTicketSlotRecord& ticket);
  void RemoveGameServer(uint64_t game_server_id);
  // Posts a cycle once an interval has passed since the last one, unless a
  // cycle is still running.
  void Update(uint64_t now_ms);
  // One cycle: a heartbeat per server that has a ticket, then the staleness
  // pass over every registered server.
  void DoLogOnHeartbeat();

 private:
  // Sends one server's heartbeat; true when the backend took it.
  bool SendHeartbeat(uint64_t game_server_id, uint64_t game_id,
                     const share::GameTicketSlotRecord& ticket);
  void FireStaleServers();

  const GameServerOutside outside_;
  std::mutex lock_;
  bool started_ = false;
  uint32_t interval_ = 0;  // seconds; 0 sends nothing
  uint64_t game_id_ = 0;
  // Server id -> seconds of its last success (or of its registration).
  std::map<uint64_t, uint32_t> servers_;
  std::map<uint64_t, share::GameTicketSlotRecord> tickets_;
  bool clock_started_ = false;
  uint64_t last_cycle_ms_ = 0;
  bool cycle_running_ = false;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_HEARTBEAT_PIMPL_H_
