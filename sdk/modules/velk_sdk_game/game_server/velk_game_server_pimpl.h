// The implementation of one game server behind VelkGameServer: its identity
// and anonymous credential, the properties the game sets for the server
// list, its registration in that list, the renewal of its credential, its
// team-voice channel and its close. The helper creates it, logs the server
// on, hands the result to Initialize and calls Update every frame.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/public/velk_game_server_types.h"

namespace velk {

// The QoS record of game-server creation, registration and unregistration;
// its second value is 1 for success, 2 for failure.
inline constexpr int32_t kGameServerQosId = 9185;
inline constexpr int32_t kGameServerQosSuccess = 1;
inline constexpr int32_t kGameServerQosFailure = 2;

// The server's properties as the "velk_gameserver_" metadata pairs that a
// registration writes, in the order the server list takes them.
std::vector<std::pair<std::string, std::string>> GameServerPropertyPairs(
    const GameServerInfo& info);

// How the game-server helper sees a server it created.
class VelkGameServerImpl {
 public:
  virtual ~VelkGameServerImpl() = default;
  // The per-frame tick, with the frame clock's milliseconds.
  virtual void Update(uint64_t now_ms) = 0;
  // Intervals in seconds, from the logon reply.
  virtual bool Initialize(const GameServerInfo& info,
                          const appstore::GameAuthorityInfo& credential,
                          uint32_t key_value_interval,
                          uint32_t heartbeat_interval) = 0;
  virtual bool IsReleased() = 0;
};

// Threads: the game's thread runs the public operations and Update; pool
// workers run Initialize (inside the helper's logon task) and the Do tasks.
// `lock_` (re-entrant) guards every field below it: the game's setters and
// the registration's read of the properties, a renewal and the tasks that
// copy the ticket record, Initialize and the close. It is taken after the
// helper's lock and never held during a backend call; the store, the
// session keeper and the heartbeat have locks of their own, taken after it.
class VelkGameServer::Pimpl : public VelkGameServerImpl,
                              public std::enable_shared_from_this<Pimpl> {
 public:
  // The longest text property, and JSON text of the mods, in bytes.
  static constexpr uint32_t kMaxPropertyBytes = 1024;
  // The credential is renewed once this long has passed since the last try.
  static constexpr uint64_t kRenewIntervalMs = 2400000;

  explicit Pimpl(GameServerOutside outside);
  ~Pimpl() override;

  // VelkGameServerImpl.
  void Update(uint64_t now_ms) override;
  bool Initialize(const GameServerInfo& info,
                  const appstore::GameAuthorityInfo& credential,
                  uint32_t key_value_interval,
                  uint32_t heartbeat_interval) override;
  bool IsReleased() override;

  // The public object's Release: a server still logged on is closed first.
  void Release();

  VelkID GetGameServerVelkID();
  VelkResult GetGameServerName(VelkString* name);
  VelkResult GetGameServerFullName(VelkString* full_name);
  VelkID GetOwnerVelkID();
  bool SetZoneID(uint64_t zone_id);
  uint64_t GetZoneID();
  bool SetHost(const VelkString& host);
  bool GetHost(VelkString* host);
  bool SetMapName(const VelkString& map);
  bool GetMapName(VelkString* map);
  bool SetPasswordProtect(bool has_password);
  bool GetPasswordProtect();
  bool SetMaxPlayers(uint32_t count);
  uint32_t GetMaxPlayers();
  bool SetBotPlayers(uint32_t count);
  uint32_t GetBotPlayers();
  bool SetGameServerDescription(const VelkString& description);
  bool GetGameServerDescription(VelkString* description);
  bool SetGameServerTags(const VelkString& tags);
  bool GetGameServerTags(VelkString* tags);
  bool SetMods(const VelkArray<VelkString>& mods);
  bool GetMods(VelkArray<VelkString>* mods);
  bool SetSpectatorHost(const VelkString& host);
  bool GetSpectatorHost(VelkString* host);
  bool SetGameServerVersion(const VelkString& version);
  bool GetGameServerVersion(VelkString* version);
  bool SetIsFriendOnly(bool is_friend_only);
  bool GetIsFriendOnly();
  bool SetServerInfo(const VelkString& server_info);
  bool GetServerInfo(VelkString* server_info);
  bool ClearAllMetadata();
  VelkResult CloseGameServer();
  VelkResult EnableTeamVoice(bool enable);
  bool SetVoiceChannelEnabled(bool enabled);
  bool GetVoiceChannelEnabled();

  // The players on the server: the local list changes at once, the backend
  // hears of it on a pool worker; no event reports the outcome.
  VelkResult ReportPlayerJoinGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos);
  VelkResult ReportPlayerQuitGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos);
  // Replaces listed players only; the next periodic upload carries them.
  VelkResult UpdateGameServerPlayerList(
      const VelkArray<GameServerPlayerInfo>& player_infos);
  // Listed players plus bots.
  uint32_t GetCurrentPlayers();
  void RemoveAllPlayers();
  VelkResult GetFriendsInGameServer(VelkArray<VelkID>* friend_ids);
  bool IsUserInGameServer(const VelkID& user_velk_id);

  // Registration in the server list: the outcome comes as event 3008.
  bool RegisterToGameServerList(VelkResult* result);
  bool UnregisterFromGameServerList(VelkResult* result);

  // The server's metadata store and session keeper, which the public object
  // calls directly. The keeper is null before Initialize and after a close.
  VelkGameServerData& gameserver_data() { return gameserver_data_; }
  template <typename Call>
  auto WithSessionKeeper(Call call) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return call(session_keeper_.get());
  }

  // Pool workers.
  void DoRenewAnonymousTickect();
  void DoRegisterList();
  void DoPlayerJoinGameServer(VelkArray<GameServerPlayerInfo> player_infos);
  void DoPlayerQuitGameServer(VelkArray<GameServerPlayerInfo> player_infos);
  void DoUpdatePlayerList();
  void DoRemoveAllPlayers();

 private:
  // Whom a log-on heartbeat names and under which ticket: taken when the
  // task runs, or, for the close's log-off, when it was posted.
  struct HeartbeatTarget {
    uint64_t server_id = 0;
    uint64_t game_id = 0;
    share::GameTicketSlotRecord ticket;
  };
  HeartbeatTarget CurrentTarget();
  void PostHeartbeatTask(uint64_t state, bool end_flag, bool report,
                         std::optional<HeartbeatTarget> target);
  void DoLogOnHeartbeat(uint64_t state, bool end_flag, bool report,
                        std::optional<HeartbeatTarget> target);
  void OnRegisterToGameServerListResult(bool connected);
  // The QoS record 9185 of a registration (kind 5) or unregistration (6).
  void SendQosRecord(int32_t kind, int32_t status, int32_t result,
                     int32_t error, std::optional<uint32_t> start_tick);
  void StartVoiceChat();
  // Adds joined players to, or removes quit players from, the voice channel
  // when the server wants one.
  void VoiceFollowPlayers(bool joined, const std::vector<uint64_t>& ids);
  // The periodic player-list upload of Update.
  void MaybePostPlayerListUpload(uint64_t now_ms);
  // A text property's setter: refuses more than kMaxPropertyBytes.
  bool SetText(const char* trace, const char* error, const VelkString& value,
               VelkString GameServerInfo::*field);
  bool GetText(const char* trace, const char* error, VelkString* out,
               VelkString GameServerInfo::*field);
  uint64_t ServerId();

  const GameServerOutside outside_;
  // Its own lock; the object binds it to the server.
  VelkGameServerData gameserver_data_;

  std::recursive_mutex lock_;
  uint64_t game_id_ = 0;
  GameServerInfo server_info_;
  uint32_t heartbeat_interval_ = 0;  // seconds
  std::unique_ptr<VelkSessionKeeper> session_keeper_;
  share::GameTicketSlotRecord ticket_{};
  std::map<uint64_t, GameServerPlayerInfo> player_infos_;
  uint32_t player_interval_ = 0;  // seconds
  // The team-voice channel; empty while there is none.
  std::optional<GameServerVoiceChannel> voice_channel_;
  bool released_ = false;
  bool need_voice_channel_ = false;
  bool voice_retry_pending_ = false;
  // Per server, so that two servers of one process each renew in their
  // own period. Update (game thread) only.
  bool clock_started_ = false;
  uint64_t last_renew_ms_ = 0;
  uint64_t last_player_list_ms_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAME_SERVER_PIMPL_H_
