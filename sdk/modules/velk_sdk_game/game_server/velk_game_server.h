// The handle of one game server that the game-server helper creates for the
// game: a thin forwarder to the server's implementation
// (velk_game_server_pimpl.h). The metadata operations go to the server's
// metadata store and the session-ticket operations to its session keeper.
// Without an implementation every operation answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_H_

#include <cstdint>
#include <memory>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/public/velk_game_server.h"

namespace velk {

// Game thread. The object adds no lock of its own.
class VelkGameServer : public IVelkGameServer {
 public:
  class Pimpl;

  // With the library's outside.
  VelkGameServer();
  explicit VelkGameServer(GameServerOutside outside);
  // With `pimpl`, which may be null.
  explicit VelkGameServer(std::shared_ptr<Pimpl> pimpl);
  ~VelkGameServer() override;
  VelkGameServer(const VelkGameServer&) = delete;
  VelkGameServer& operator=(const VelkGameServer&) = delete;

  uint64_t GetComponentVersion() override;
  // Closes a server still logged on, marks the implementation released for
  // the helper and the tasks that still hold it, then deletes the handle.
  int32_t Release() override;

  VelkID GetGameServerVelkID() override;
  VelkResult GetGameServerName(VelkString* name) override;
  VelkResult GetGameServerFullName(VelkString* full_name) override;
  VelkID GetOwnerVelkID() override;
  bool SetZoneID(uint64_t zone_id) override;
  uint64_t GetZoneID() override;
  bool SetHost(const VelkString& game_server_host) override;
  bool GetHost(VelkString* game_server_host) override;
  bool SetMapName(const VelkString& game_server_map) override;
  bool GetMapName(VelkString* game_server_map) override;
  bool SetPasswordProtect(bool has_password) override;
  bool GetPasswordProtect() override;
  bool SetMaxPlayers(uint32_t max_player_count) override;
  uint32_t GetMaxPlayers() override;
  bool SetBotPlayers(uint32_t bot_player_count) override;
  uint32_t GetBotPlayers() override;
  bool SetGameServerDescription(const VelkString& description) override;
  bool GetGameServerDescription(VelkString* description) override;
  bool SetGameServerTags(const VelkString& tags) override;
  bool GetGameServerTags(VelkString* tags) override;
  bool SetMods(const VelkArray<VelkString>& mod_list) override;
  bool GetMods(VelkArray<VelkString>* mod_list) override;
  bool SetSpectatorHost(const VelkString& spectator_host) override;
  bool GetSpectatorHost(VelkString* spectator_host) override;
  bool SetGameServerVersion(const VelkString& version) override;
  bool GetGameServerVersion(VelkString* version) override;
  bool SetIsFriendOnly(bool is_friend_only) override;
  // The implementation's friend-only flag, read directly.
  bool GetIsFriendOnly() override;
  bool ClearAllMetadata() override;
  VelkResult GetMetadata(const VelkString& key, VelkString* value) override;
  VelkResult SetMetadata(const VelkString& key,
                         const VelkString& value) override;
  VelkResult AsyncSetMetadata(const VelkArray<VelkKeyValue>& key_values,
                              const VelkString& user_data) override;
  VelkResult AsyncGetMetadata(const VelkArray<VelkString>& keys,
                              const VelkString& user_data) override;
  VelkResult AsyncGetAllMetadata(const VelkString& user_data) override;
  VelkResult AsyncAcquireGameServerSessionTicket(
      const VelkString& user_data) override;
  VelkResult AsyncStartSessionWithPlayer(const VelkSessionTicket& player_ticket,
                                         VelkID player_velk_id,
                                         const VelkString& user_data) override;
  void TerminateSessionOfPlayer(VelkID player_velk_id) override;
  void AbandonGameServerSessionTicket(
      const VelkSessionTicket& session_ticket) override;
  VelkResult ReportPlayerJoinGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) override;
  VelkResult ReportPlayerQuitGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) override;
  VelkResult UpdateGameServerPlayerList(
      const VelkArray<GameServerPlayerInfo>& player_infos) override;
  uint32_t GetCurrentPlayers() override;
  void RemoveAllPlayers() override;
  VelkResult RegisterToGameServerList() override;
  // 0 once the implementation has run it (it always completes); 1 without
  // an implementation.
  VelkResult UnregisterFromGameServerList() override;
  VelkResult CloseGameServer() override;
  VelkResult GetFriendsInGameServer(VelkArray<VelkID>* friend_ids) override;
  bool IsUserInGameServer(VelkID user_velk_id) override;
  bool SetServerInfo(const VelkString& server_info) override;
  bool GetServerInfo(VelkString* server_info) override;
  VelkResult EnableTeamVoice(bool enable) override;
  bool SetVoiceChannelEnabled(bool enabled) override;
  bool GetVoiceChannelEnabled() override;

  // For the game-server helper, right after it made the handle.
  std::shared_ptr<Pimpl> GetPimpl() const;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_H_
