// The game-server helper's implementation: creates game servers (an
// anonymous logon per server, whose credential the new server object takes
// over), runs every live server's per-frame work, queries the server list
// and a server's players, and keeps the player's favourite servers.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {

// The Async operations and Update run on the game's thread, Init on the
// thread of the helper's getter, the Do operations on pool workers.
// `lock_` guards `servers_` and `last_server_id_`; it is taken before any
// server's own lock and is never held during the logon, a server's
// Initialize or the activation poll. What one creation needs (its password
// flag, its credential, its id) travels with its task. `favorites_lock_`
// guards the favourites; no backend call is made while it is held.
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

  // The server list (event 3001) and one server's players (event 3007).
  VelkResult AsyncGetGameServerList(
      uint32_t start_index, uint32_t end_index,
      const VelkArray<GameServerListFilter>& filters,
      const VelkArray<GameServerListSorter>& sorters,
      const VelkString& user_data);
  VelkResult AsyncGetGameServerPlayerList(VelkID game_server_id,
                                          const VelkString& user_data);
  void DoGetGameServerList(const GetGameServerListRequest& request,
                           VelkString user_data);
  void DoGetGameServerPlayerList(VelkID game_server_id, VelkString user_data);

  // The favourites: a fetch (event 3009) answers from the cache while it is
  // younger than kFavoritesCacheMs; adds (3010) and removes (3011) change
  // the cache at once and write the list back, one write at a time.
  static constexpr uint32_t kFavoritesCacheMs = 600000;
  static constexpr uint32_t kMaxFavorites = 40;
  VelkResult AsyncGetFavoriteGameServers(const VelkString& user_data);
  VelkResult AsyncAddFavoriteGameServer(VelkID game_server_id,
                                        const VelkString& user_data);
  VelkResult AsyncRemoveFavoriteGameServer(VelkID game_server_id,
                                           const VelkString& user_data);
  void DoGetFavoriteGameServers(VelkString user_data);

 private:
  // Event 3002 for one creation: `server_id` is 0 when it failed.
  void OnCreateGameServer(bool success, uint64_t server_id,
                          const VelkString& user_data);
  // The game id, read again while it is still 0.
  uint64_t GameId();
  // The QoS failure record of a server-list query refused before posting.
  void SendListFailureQos();
  // One condition into a group; false (after the failure record) when a
  // number in `value` does not read.
  bool AddListFilter(AndFilterOfGameServerList* group, const std::string& key,
                     int32_t value_type, int32_t comparison,
                     const std::string& value);

  // One favourites write in the order of the calls: added (true) or
  // removed, the server, the caller's user data.
  struct FavoriteWrite {
    bool add = false;
    uint64_t server_id = 0;
    VelkString user_data;
  };
  // Runs the queued writes in turn, each on the list the earlier ones left
  // on the backend, until the queue is empty.
  void DoSetFavoriteGameServers();
  // The event base fields of the favourites: the signed-in user and game.
  template <typename Event>
  Event* NewFavoritesEvent(const VelkString& user_data, VelkResult result);

  const GameServerOutside outside_;
  std::mutex game_id_lock_;  // guards the two below
  uint64_t game_id_ = 0;
  bool initialized_ = false;

  std::mutex lock_;
  std::vector<std::shared_ptr<VelkGameServerImpl>> servers_;
  uint64_t last_server_id_ = 0;

  std::mutex favorites_lock_;  // guards the fields below
  std::vector<uint64_t> favorites_;
  bool favorites_loaded_ = false;
  uint32_t favorites_fetch_tick_ = 0;
  // What the backend holds by the fetch and the writes that succeeded.
  std::vector<uint64_t> favorites_stored_;
  std::deque<FavoriteWrite> favorite_writes_;
  bool favorite_writer_running_ = false;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_HELPER_PIMPL_H_
