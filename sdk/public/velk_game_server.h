/// \file
/// Game servers, dedicated or hosted by a player: the helper that creates,
/// lists and remembers servers, and the handle of one server. The records and
/// events are in velk_game_server_types.h.
#ifndef VELK_SDK_PUBLIC_VELK_GAME_SERVER_H_
#define VELK_SDK_PUBLIC_VELK_GAME_SERVER_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_game_server_types.h"

namespace velk {

/// One game server. The game owns the handle until Release; work it started
/// still ends with its event after that. The order of the operations is the
/// binary interface; do not reorder.
class IVelkGameServer : public IVelkComponent {
 public:
  virtual VelkID GetGameServerVelkID() = 0;
  virtual VelkResult GetGameServerName(VelkString* name) = 0;
  virtual VelkResult GetGameServerFullName(VelkString* full_name) = 0;
  virtual VelkID GetOwnerVelkID() = 0;
  virtual bool SetZoneID(uint64_t zone_id) = 0;
  virtual uint64_t GetZoneID() = 0;
  virtual bool SetHost(const VelkString& game_server_host) = 0;
  virtual bool GetHost(VelkString* game_server_host) = 0;
  virtual bool SetMapName(const VelkString& game_server_map) = 0;
  virtual bool GetMapName(VelkString* game_server_map) = 0;
  virtual bool SetPasswordProtect(bool has_password) = 0;
  virtual bool GetPasswordProtect() = 0;
  virtual bool SetMaxPlayers(uint32_t max_player_count) = 0;
  virtual uint32_t GetMaxPlayers() = 0;
  virtual bool SetBotPlayers(uint32_t bot_player_count) = 0;
  virtual uint32_t GetBotPlayers() = 0;
  virtual bool SetGameServerDescription(const VelkString& description) = 0;
  virtual bool GetGameServerDescription(VelkString* description) = 0;
  virtual bool SetGameServerTags(const VelkString& tags) = 0;
  virtual bool GetGameServerTags(VelkString* tags) = 0;
  virtual bool SetMods(const VelkArray<VelkString>& mod_list) = 0;
  virtual bool GetMods(VelkArray<VelkString>* mod_list) = 0;
  virtual bool SetSpectatorHost(const VelkString& spectator_host) = 0;
  virtual bool GetSpectatorHost(VelkString* spectator_host) = 0;
  virtual bool SetGameServerVersion(const VelkString& version) = 0;
  virtual bool GetGameServerVersion(VelkString* version) = 0;
  virtual bool SetIsFriendOnly(bool is_friend_only) = 0;
  virtual bool GetIsFriendOnly() = 0;
  virtual bool ClearAllMetadata() = 0;
  virtual VelkResult GetMetadata(const VelkString& key, VelkString* value) = 0;
  virtual VelkResult SetMetadata(const VelkString& key,
                                 const VelkString& value) = 0;
  virtual VelkResult AsyncSetMetadata(const VelkArray<VelkKeyValue>& key_values,
                                      const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetMetadata(const VelkArray<VelkString>& keys,
                                      const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetAllMetadata(const VelkString& user_data) = 0;
  virtual VelkResult AsyncAcquireGameServerSessionTicket(
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncStartSessionWithPlayer(
      const VelkSessionTicket& player_ticket, VelkID player_velk_id,
      const VelkString& user_data) = 0;
  virtual void TerminateSessionOfPlayer(VelkID player_velk_id) = 0;
  virtual void AbandonGameServerSessionTicket(
      const VelkSessionTicket& session_ticket) = 0;
  virtual VelkResult ReportPlayerJoinGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  virtual VelkResult ReportPlayerQuitGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  virtual VelkResult UpdateGameServerPlayerList(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  virtual uint32_t GetCurrentPlayers() = 0;
  virtual void RemoveAllPlayers() = 0;
  virtual VelkResult RegisterToGameServerList() = 0;
  virtual VelkResult UnregisterFromGameServerList() = 0;
  virtual VelkResult CloseGameServer() = 0;
  virtual VelkResult GetFriendsInGameServer(VelkArray<VelkID>* friend_ids) = 0;
  virtual bool IsUserInGameServer(VelkID user_velk_id) = 0;
  virtual bool SetServerInfo(const VelkString& server_info) = 0;
  virtual bool GetServerInfo(VelkString* server_info) = 0;
  virtual VelkResult EnableTeamVoice(bool enable) = 0;
  virtual bool SetVoiceChannelEnabled(bool enabled) = 0;
  virtual bool GetVoiceChannelEnabled() = 0;
};

/// The factory's game-server helper. The order of the operations is the
/// binary interface; the game never deletes the helper.
class IVelkGameServerHelper {
 public:
  virtual VelkResult AsyncGetGameServerPlayerList(
      VelkID game_server_id, const VelkString& user_data) = 0;
  /// A window of the server list; a server is listed when it passes any one
  /// of the alternative filters.
  virtual VelkResult AsyncGetGameServerList(
      int32_t start_index, int32_t end_index,
      const VelkArray<GameServerListFilter>& alternative_filters,
      const VelkArray<GameServerListSorter>& sorter,
      const VelkString& user_data) = 0;
  /// The handle comes back at once; event 3002 follows.
  virtual IVelkGameServer* AsyncCreateGameServer(
      const CreateGameServerOptions& options = CreateGameServerOptions(),
      const VelkString& game_server_name = VelkString(),
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncGetFavoriteGameServers(
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncAddFavoriteGameServer(
      VelkID game_server_id, const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult AsyncRemoveFavoriteGameServer(
      VelkID game_server_id, const VelkString& user_data = VelkString()) = 0;
  virtual ~IVelkGameServerHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_SERVER_H_
