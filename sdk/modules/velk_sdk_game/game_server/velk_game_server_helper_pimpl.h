// The game-server helper's implementation: creates game servers (an
// anonymous logon per server, whose credential the new server object takes
// over) and runs every live server's per-frame work. The server-list query
// and the favourites join it with their feature.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"

namespace velk {

// AsyncCreateGameServer and Update run on the game's thread, Init on the
// thread of the helper's getter, DoCreateGameServer on a pool worker.
// `lock_` guards `servers_` and `last_server_id_`; it is taken before any
// server's own lock and is never held during the logon, a server's
// Initialize or the activation poll. What one creation needs (its password
// flag, its credential, its id) travels with its task.
class VelkGameServerHelper::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // The activation poll: at most this many questions, this far apart.
  static constexpr int kActivationPolls = 300;
  static constexpr uint32_t kActivationPollMs = 10;

  explicit Pimpl(GameServerOutside outside);

  void Init();
  IVelkGameServer* AsyncCreateGameServer(const CreateGameServerOptions& options,
                                         const VelkString& name,
                                         const VelkString& user_data);
  void Update(uint64_t now_ms);

  void DoCreateGameServer(std::shared_ptr<VelkGameServerImpl> server,
                          VelkString name, VelkString user_data,
                          bool has_password);

 private:
  // Event 3002 for one creation: `server_id` is 0 when it failed.
  void OnCreateGameServer(bool success, uint64_t server_id,
                          const VelkString& user_data);
  // The game id, read again while it is still 0.
  uint64_t GameId();

  const GameServerOutside outside_;
  std::mutex game_id_lock_;  // guards the two below
  uint64_t game_id_ = 0;
  bool initialized_ = false;

  std::mutex lock_;
  std::vector<std::shared_ptr<VelkGameServerImpl>> servers_;
  uint64_t last_server_id_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_
