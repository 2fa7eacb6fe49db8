/// \file
/// Game-server records, list queries and the game-server events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_GAME_SERVER_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_GAME_SERVER_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// How IVelkGameServerHelper::AsyncCreateGameServer makes a server.
struct CreateGameServerOptions {
  bool enable_team_voice = true;  ///< open a voice channel named after it
  bool has_password = false;      ///< joining needs a password
};

/// One server as the server list describes it (event 3001).
struct GameServerInfo {
  VelkID game_server_velk_id;     ///< the server's id
  VelkID owner_velk_id;           ///< who created it
  bool is_dedicated = false;      ///< a dedicated server, not a player's game
  VelkString game_server_name;    ///< its name
  VelkString game_server_map;     ///< its map
  bool has_password = false;      ///< joining needs a password
  bool is_friend_only = false;    ///< only the owner's friends may join
  int32_t max_players = 0;        ///< the player limit
  int32_t current_players = 0;    ///< the players now
  int32_t bot_players = 0;        ///< the bots
  uint64_t zone_id = 0;           ///< its zone
  VelkString server_host;         ///< the address players connect to
  VelkString server_fullname;     ///< its name as the list shows it
  VelkString server_description;  ///< its description
  VelkString server_tags;         ///< its tags text
  VelkString server_version;      ///< the game version text
  VelkString spectator_host;      ///< the address spectators connect to
  VelkString server_info;         ///< the game's own information text
  VelkArray<VelkString> server_mods;   ///< the mods it runs
  VelkArray<VelkKeyValue> server_kvs;  ///< its listed key/values

  /// Every number 0, every flag false, every text and array empty.
  void Reset() { *this = GameServerInfo(); }
};

/// One ordering of the server list.
struct GameServerListSorter {
  int32_t sorter_key_type = 1;  ///< whether `sort_key` is a property or a key
  VelkString sort_key;          ///< what is sorted by
  /// How the values compare: 1 text, 2 integer, 3 double.
  int32_t sort_value_type = 1;
  int32_t sort_type = 1;  ///< 1 ascending, 2 descending
};

/// One condition on a server key of the server list.
struct GameServerListFilterKey {
  VelkString key_name;  ///< the key
  /// How the values compare: 1 text, 2 integer, 3 double.
  int32_t value_type = 1;
  /// 1 at most, 2 less than, 3 equal, 4 greater than, 5 at least, 6 not
  /// equal to `filter_value`.
  int32_t comparison_type = 1;
  VelkString filter_value;  ///< the value compared with
};

/// One alternative of the server list's filters; every condition given in it
/// must hold. The three-way switches take 1 yes, 2 either.
struct GameServerListFilter {
  VelkArray<GameServerListFilterKey> filters;  ///< conditions on keys
  VelkID owner_id;                             ///< servers of this owner, or 0
  int32_t filter_dedicated_server = 2;         ///< 1 only dedicated servers
  VelkString filter_game_server_name;          ///< a name, or empty
  uint64_t filter_zone_id = 0;                 ///< a zone, or 0
  VelkString filter_game_server_map;           ///< a map, or empty
  VelkString filter_game_server_host;          ///< an address, or empty
  int32_t filter_password = 2;         ///< 1 only servers with a password
  int32_t filter_friends_created = 2;  ///< 1 only servers friends created
  VelkString tags_contained;           ///< tags a server must have
  VelkString tags_not_contained;       ///< tags a server must not have
};

/// One player of a server's list.
struct GameServerPlayerInfo {
  VelkID member_id;            ///< the player (0 is left out of reports)
  VelkString member_nickname;  ///< the player's name on the server
  int64_t member_score = 0;    ///< the player's score
};

namespace velk_event {

/// Event 3002, the outcome of IVelkGameServerHelper::AsyncCreateGameServer;
/// `game_server_id` is the new server's id, 0 when the creation failed. The
/// library owns it; it lives until the handler returns.
class CreateGameServerResult : public VelkEvent<kVelkEventGameServerCreated> {
 public:
  VelkID game_server_id;  ///< the new server
};

/// Event 3005, the answer of
/// IVelkGameServer::AsyncAcquireGameServerSessionTicket. The library owns it;
/// it lives until the handler returns.
class AsyncAcquireGameServerSessionTicketResponse
    : public VelkEvent<kVelkEventGameServerGetSessionTicket> {
 public:
  VelkSessionTicket session_ticket;  ///< the server's ticket
};

/// Event 3006: the check of a player's ticket
/// (IVelkGameServer::AsyncStartSessionWithPlayer), and later the platform's
/// notice that an accepted ticket lost its validity. The library owns it; it
/// lives until the handler returns.
class GameServerStartSessionWithPlayerResponse
    : public VelkEvent<kVelkEventGameServerAuthSessionTicket> {
 public:
  VelkID remote_velk_id;  ///< the player checked
};

/// Event 3003, the answer of IVelkGameServer::AsyncSetMetadata and of the
/// store's timed flush. The library owns it; it lives until the handler
/// returns.
class SetGameServerMetadataResult
    : public VelkEvent<kVelkEventGameServerSetMetadataResult> {
 public:
  VelkID game_server_id;  ///< the server
};

/// Event 3004, the answer of IVelkGameServer::AsyncGetMetadata and
/// AsyncGetAllMetadata. The library owns it; it lives until the handler
/// returns.
class GetGameServerMetadataResult
    : public VelkEvent<kVelkEventGameServerGetMetadataResult> {
 public:
  VelkID game_server_id;              ///< the server
  VelkArray<VelkKeyValue> key_value;  ///< the pairs read
};

/// Event 3008: a registration's outcome
/// (IVelkGameServer::RegisterToGameServerList), and a listed server that went
/// three heartbeat intervals without a successful heartbeat (`velk_id` names
/// the server). The library owns it; it lives until the handler returns.
class GameServerRegisterToServerListResult
    : public VelkEvent<kVelkEventGameServerRegisterToServerListResult> {};

/// Event 3007, the answer of
/// IVelkGameServerHelper::AsyncGetGameServerPlayerList. The library owns it; it
/// lives until the handler returns.
class GetGameServerPlayerListResult
    : public VelkEvent<kVelkEventGameServerPlayerListResult> {
 public:
  VelkID game_server_id;                               ///< the server
  VelkArray<GameServerPlayerInfo> server_player_info;  ///< its players
};

/// Event 3001, the answer of IVelkGameServerHelper::AsyncGetGameServerList.
/// The library owns it; it lives until the handler returns.
class GetGameServerListResult
    : public VelkEvent<kVelkEventGameServerListResult> {
 public:
  int32_t start_index = 0;  ///< the first index asked for
  int32_t end_index = 0;    ///< the last index asked for
  int32_t total_num = 0;    ///< the servers the filters let through
  VelkArray<GameServerInfo> server_info;  ///< the window of servers
};

/// Event 3009, the answer of
/// IVelkGameServerHelper::AsyncGetFavoriteGameServers. The library owns it; it
/// lives until the handler returns.
class AsyncGetFavoriteGameServersResult
    : public VelkEvent<kVelkEventGameServerFavoriteGameServers> {
 public:
  VelkArray<VelkID> server_id_array;  ///< the favourite servers
};

/// Event 3010, the answer of
/// IVelkGameServerHelper::AsyncAddFavoriteGameServer. The library owns it; it
/// lives until the handler returns.
class AsyncAddFavoriteGameServerResult
    : public VelkEvent<kVelkEventGameServerAddFavoriteGameServer> {
 public:
  VelkID server_id;  ///< the server
};

/// Event 3011, the answer of
/// IVelkGameServerHelper::AsyncRemoveFavoriteGameServer. The library owns it;
/// it lives until the handler returns.
class AsyncRemoveFavoriteGameServerResult
    : public VelkEvent<kVelkEventGameServerRemoveFavoriteGameServer> {
 public:
  VelkID server_id;  ///< the server
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_SERVER_TYPES_H_
