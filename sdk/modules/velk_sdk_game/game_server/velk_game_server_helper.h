// The factory's game-server helper: creates game servers, queries the
// server list and a server's players, keeps the favourite servers, and runs
// every live server's per-frame work. A thin forwarder to the implementation
// (velk_game_server_helper_pimpl.h); without one every operation answers its
// neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_game_server.h"

namespace velk {

// Game thread: the game's calls and VelkFireEvents.
class VelkGameServerHelper : public IVelkGameServerHelper {
 public:
  class Pimpl;

  // Made on first use, from any thread. The factory and the mediator share
  // this getter.
  static VelkGameServerHelper& Instance();
  // With `pimpl`, which may be null; the game only ever sees Instance().
  explicit VelkGameServerHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkGameServerHelper() override;

  VelkGameServerHelper(const VelkGameServerHelper&) = delete;
  VelkGameServerHelper& operator=(const VelkGameServerHelper&) = delete;

  VelkResult AsyncGetGameServerPlayerList(VelkID game_server_id,
                                          const VelkString& user_data) override;
  VelkResult AsyncGetGameServerList(
      int32_t start_index, int32_t end_index,
      const VelkArray<GameServerListFilter>& alternative_filters,
      const VelkArray<GameServerListSorter>& sorter,
      const VelkString& user_data) override;
  IVelkGameServer* AsyncCreateGameServer(
      const CreateGameServerOptions& options = CreateGameServerOptions(),
      const VelkString& game_server_name = VelkString(),
      const VelkString& user_data = VelkString()) override;
  VelkResult AsyncGetFavoriteGameServers(
      const VelkString& user_data = VelkString()) override;
  VelkResult AsyncAddFavoriteGameServer(
      VelkID game_server_id,
      const VelkString& user_data = VelkString()) override;
  VelkResult AsyncRemoveFavoriteGameServer(
      VelkID game_server_id,
      const VelkString& user_data = VelkString()) override;

  // Once per VelkFireEvents, with the mediator's frame clock.
  void Update(uint64_t now_ms);

 private:
  VelkGameServerHelper();

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_H_
