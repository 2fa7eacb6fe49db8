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

/// One game server, made by IVelkGameServerHelper::AsyncCreateGameServer (a
/// dedicated server, or a player's game as host). The game owns the handle
/// until Release; work it started still ends with its event after that, and
/// releasing a server still logged on closes it. The property setters change
/// the handle's copy and answer true once it is set; a listed server
/// publishes them with its next heartbeat. Game thread. The order of the
/// operations is the binary interface; do not reorder.
class IVelkGameServer : public IVelkComponent {
 public:
  /// The server's own id (its logon's), 0 before event 3002 succeeded.
  virtual VelkID GetGameServerVelkID() = 0;
  /// The server's name. Results: 0; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetGameServerName(VelkString* name) = 0;
  /// The server's name as the list shows it. Results: 0; kErrorInvalidParam (2)
  /// for a null output.
  virtual VelkResult GetGameServerFullName(VelkString* full_name) = 0;
  /// The player or dedicated server that created the server.
  virtual VelkID GetOwnerVelkID() = 0;
  /// Sets the zone the server belongs to; true once the property is set.
  virtual bool SetZoneID(uint64_t zone_id) = 0;
  /// The server's zone.
  virtual uint64_t GetZoneID() = 0;
  /// Sets the address players connect to; false, keeping the earlier text, for
  /// one over 1024 bytes.
  virtual bool SetHost(const VelkString& game_server_host) = 0;
  /// The address players connect to; false for a null output.
  virtual bool GetHost(VelkString* game_server_host) = 0;
  /// Sets the map's name; false, keeping the earlier text, for one over 1024
  /// bytes.
  virtual bool SetMapName(const VelkString& game_server_map) = 0;
  /// The map's name; false for a null output.
  virtual bool GetMapName(VelkString* game_server_map) = 0;
  /// Sets whether joining needs a password.
  virtual bool SetPasswordProtect(bool has_password) = 0;
  /// Whether joining needs a password.
  virtual bool GetPasswordProtect() = 0;
  /// Sets the player limit.
  virtual bool SetMaxPlayers(uint32_t max_player_count) = 0;
  /// The player limit.
  virtual uint32_t GetMaxPlayers() = 0;
  /// Sets the number of bots.
  virtual bool SetBotPlayers(uint32_t bot_player_count) = 0;
  /// The number of bots.
  virtual uint32_t GetBotPlayers() = 0;
  /// Sets the description; false, keeping the earlier text, for one over 1024
  /// bytes.
  virtual bool SetGameServerDescription(const VelkString& description) = 0;
  /// The description; false for a null output.
  virtual bool GetGameServerDescription(VelkString* description) = 0;
  /// Sets the tags text; false, keeping the earlier text, for one over 1024
  /// bytes.
  virtual bool SetGameServerTags(const VelkString& tags) = 0;
  /// The tags text; false for a null output.
  virtual bool GetGameServerTags(VelkString* tags) = 0;
  /// Sets the mods the server runs; an empty list changes nothing; false,
  /// keeping the earlier list, when the list's JSON text is over 1024 bytes.
  virtual bool SetMods(const VelkArray<VelkString>& mod_list) = 0;
  /// The mods the server runs; false for a null output.
  virtual bool GetMods(VelkArray<VelkString>* mod_list) = 0;
  /// Sets the address spectators connect to; false, keeping the earlier text,
  /// for one over 1024 bytes.
  virtual bool SetSpectatorHost(const VelkString& spectator_host) = 0;
  /// The address spectators connect to; false for a null output.
  virtual bool GetSpectatorHost(VelkString* spectator_host) = 0;
  /// Sets the game version text; false, keeping the earlier text, for one over
  /// 1024 bytes.
  virtual bool SetGameServerVersion(const VelkString& version) = 0;
  /// The game version text; false for a null output.
  virtual bool GetGameServerVersion(VelkString* version) = 0;
  /// Sets whether only the owner's friends may join.
  virtual bool SetIsFriendOnly(bool is_friend_only) = 0;
  /// Whether only the owner's friends may join.
  virtual bool GetIsFriendOnly() = 0;
  /// Empties the server's key/value store (flushed with the store's next
  /// write).
  virtual bool ClearAllMetadata() = 0;
  /// Reads one value of the server's key/value store from the backend, on
  /// the calling thread. Results: 0; kFailure (1) for a null output, before
  /// the server logged on, for a key beginning with "velk" (in any case), or
  /// when the backend did not answer that key.
  virtual VelkResult GetMetadata(const VelkString& key, VelkString* value) = 0;
  /// Writes one value into the server's key/value store and to the backend,
  /// on the calling thread; the store also writes its values again on its
  /// timer. Results: 0 (also for a value already written); kFailure (1) for
  /// a key beginning with "velk" (in any case), a key over 256 or a value over
  /// 1024 bytes, before the server logged on, or when the backend refused it.
  virtual VelkResult SetMetadata(const VelkString& key,
                                 const VelkString& value) = 0;
  /// Writes key/values of the server's store to the backend; the pairs
  /// before the first key beginning with "velk" (in any case) are taken.
  /// Answered by event 3003 kVelkEventGameServerSetMetadataResult
  /// (velk_event::SetGameServerMetadataResult) when anything was posted.
  /// Results: 0 posted (and 0 without an event when every pair was already
  /// written); kFailure (1), no event, for more than 50 pairs, a key over 256
  /// or a value over 1024 bytes.
  virtual VelkResult AsyncSetMetadata(const VelkArray<VelkKeyValue>& key_values,
                                      const VelkString& user_data) = 0;
  /// Reads keys of the server's store from the backend.
  /// Answered by event 3004 kVelkEventGameServerGetMetadataResult
  /// (velk_event::GetGameServerMetadataResult). Results: 0 posted; kFailure
  /// (1), no event, for no keys or before the server logged on.
  virtual VelkResult AsyncGetMetadata(const VelkArray<VelkString>& keys,
                                      const VelkString& user_data) = 0;
  /// Reads the whole store of the server from the backend.
  /// Answered by event 3004 kVelkEventGameServerGetMetadataResult
  /// (velk_event::GetGameServerMetadataResult). Results: 0 posted; kFailure
  /// (1), no event, before the server logged on.
  virtual VelkResult AsyncGetAllMetadata(const VelkString& user_data) = 0;
  /// Issues a session ticket under the server's own credential.
  /// Answered by event 3005 kVelkEventGameServerGetSessionTicket
  /// (velk_event::AsyncAcquireGameServerSessionTicketResponse). First: event
  /// 3002 succeeded. Results: 0 posted; kErrorInvalidParam (2) refused.
  virtual VelkResult AsyncAcquireGameServerSessionTicket(
      const VelkString& user_data) = 0;
  /// Checks a player's ticket under the server's credential.
  /// Answered by event 3006 kVelkEventGameServerAuthSessionTicket
  /// (velk_event::GameServerStartSessionWithPlayerResponse). First: event 3002
  /// succeeded. Results: 0 posted; kErrorInvalidParam (2) refused.
  virtual VelkResult AsyncStartSessionWithPlayer(
      const VelkSessionTicket& player_ticket, VelkID player_velk_id,
      const VelkString& user_data) = 0;
  /// Ends the session begun with a player.
  virtual void TerminateSessionOfPlayer(VelkID player_velk_id) = 0;
  /// Withdraws a ticket of AsyncAcquireGameServerSessionTicket.
  virtual void AbandonGameServerSessionTicket(
      const VelkSessionTicket& session_ticket) = 0;
  /// Adds players to the server's list (player id 0 is left out); the list is
  /// uploaded every interval the backend's join reply gives. Results: 0;
  /// kErrorInvalidParam (2).
  virtual VelkResult ReportPlayerJoinGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  /// Removes players from the server's list. Results: 0; kErrorInvalidParam
  /// (2).
  virtual VelkResult ReportPlayerQuitGameServer(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  /// Updates players' entries in the server's list. Results: 0;
  /// kErrorInvalidParam (2).
  virtual VelkResult UpdateGameServerPlayerList(
      const VelkArray<GameServerPlayerInfo>& player_infos) = 0;
  /// The players the server's list holds.
  virtual uint32_t GetCurrentPlayers() = 0;
  /// Empties the server's player list.
  virtual void RemoveAllPlayers() = 0;
  /// Lists the server; its properties become "velk_gameserver_" metadata, and
  /// the process-wide heartbeat keeps it listed. Answered by event 3008
  /// kVelkEventGameServerRegisterToServerListResult
  /// (velk_event::GameServerRegisterToServerListResult); the same event comes
  /// when the server has gone three intervals without a heartbeat success.
  /// First: event 3002 succeeded; a server not logged on gets event 3008
  /// with a failure. Results: 0 posted.
  virtual VelkResult RegisterToGameServerList() = 0;
  /// Takes the server off the list; the heartbeat then reports it unlisted.
  /// Results: 0, also for a server that was not listed.
  virtual VelkResult UnregisterFromGameServerList() = 0;
  /// Logs the server off and closes it; releasing a server still logged on does
  /// the same. Results: 0; kFailure (1) when there is no server to close.
  virtual VelkResult CloseGameServer() = 0;
  /// The player's friends among the server's players. Results: 0;
  /// kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetFriendsInGameServer(VelkArray<VelkID>* friend_ids) = 0;
  /// Whether the user is on the server's player list.
  virtual bool IsUserInGameServer(VelkID user_velk_id) = 0;
  /// Sets the game's own server information text; false, keeping the earlier
  /// text, for one over 1024 bytes.
  virtual bool SetServerInfo(const VelkString& server_info) = 0;
  /// The game's own server information text; false for a null output.
  virtual bool GetServerInfo(VelkString* server_info) = 0;
  /// Switches the server's team voice on or off: a voice channel named after
  /// the server, to which each joining player is invited. Results: 0; another
  /// code when the voice helper refused.
  virtual VelkResult EnableTeamVoice(bool enable) = 0;
  /// Sets whether the server offers a voice channel.
  virtual bool SetVoiceChannelEnabled(bool enabled) = 0;
  /// Whether the server offers a voice channel.
  virtual bool GetVoiceChannelEnabled() = 0;
};

/// The game-server helper: IVelkFactory::VelkGameServerHelper (slot 8)
/// answers it. The game never deletes the helper. Game thread. The order of
/// the operations is the binary interface.
class IVelkGameServerHelper {
 public:
  /// Reads a server's players.
  /// Answered by event 3007 kVelkEventGameServerPlayerListResult
  /// (velk_event::GetGameServerPlayerListResult). Results: 0 posted;
  /// kErrorInvalidParam (2) for id 0; kResultOfflineMode (8).
  virtual VelkResult AsyncGetGameServerPlayerList(
      VelkID game_server_id, const VelkString& user_data) = 0;
  /// A window of the server list, entries `start_index` to `end_index`; a
  /// server is listed when it passes any one of the alternative filters (no
  /// filter lists every server of the game).
  /// Answered by event 3001 kVelkEventGameServerListResult
  /// (velk_event::GetGameServerListResult). Results: 0 posted;
  /// kResultOfflineMode (8); kErrorInvalidParam (2) for an `end_index` of 0
  /// or below `start_index`.
  virtual VelkResult AsyncGetGameServerList(
      int32_t start_index, int32_t end_index,
      const VelkArray<GameServerListFilter>& alternative_filters,
      const VelkArray<GameServerListSorter>& sorter,
      const VelkString& user_data) = 0;
  /// Creates a game server and logs it on; the handle, owned by the caller,
  /// comes back at once. Answered by event 3002 kVelkEventGameServerCreated
  /// (velk_event::CreateGameServerResult). Null, with no event, offline.
  virtual IVelkGameServer* AsyncCreateGameServer(
      const CreateGameServerOptions& options = CreateGameServerOptions(),
      const VelkString& game_server_name = VelkString(),
      const VelkString& user_data = VelkString()) = 0;
  /// Reads the player's favourite servers (up to 40, cached for ten minutes).
  /// Answered by event 3009 kVelkEventGameServerFavoriteGameServers
  /// (velk_event::AsyncGetFavoriteGameServersResult). Results: 0 posted;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetFavoriteGameServers(
      const VelkString& user_data = VelkString()) = 0;
  /// Adds a server to the player's favourites.
  /// Answered by event 3010 kVelkEventGameServerAddFavoriteGameServer
  /// (velk_event::AsyncAddFavoriteGameServerResult;
  /// kErrorGameServerNeedGetFovariteFirst, 14009, when the stored value cannot
  /// be read). Results: 0 posted; kErrorInvalidParam (2) for id 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncAddFavoriteGameServer(
      VelkID game_server_id, const VelkString& user_data = VelkString()) = 0;
  /// Removes a server from the player's favourites.
  /// Answered by event 3011 kVelkEventGameServerRemoveFavoriteGameServer
  /// (velk_event::AsyncRemoveFavoriteGameServerResult). Results: 0 posted;
  /// kErrorInvalidParam (2) for id 0; kResultOfflineMode (8).
  virtual VelkResult AsyncRemoveFavoriteGameServer(
      VelkID game_server_id, const VelkString& user_data = VelkString()) = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkGameServerHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_SERVER_H_
