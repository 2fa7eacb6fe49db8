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

struct CreateGameServerOptions {
  bool enable_team_voice = true;
  bool has_password = false;
};

struct GameServerInfo {
  VelkID game_server_velk_id;
  VelkID owner_velk_id;
  bool is_dedicated = false;
  VelkString game_server_name;
  VelkString game_server_map;
  bool has_password = false;
  bool is_friend_only = false;
  int32_t max_players = 0;
  int32_t current_players = 0;
  int32_t bot_players = 0;
  uint64_t zone_id = 0;
  VelkString server_host;
  VelkString server_fullname;
  VelkString server_description;
  VelkString server_tags;
  VelkString server_version;
  VelkString spectator_host;
  VelkString server_info;
  VelkArray<VelkString> server_mods;
  VelkArray<VelkKeyValue> server_kvs;

  /// Every number 0, every flag false, every text and array empty.
  void Reset() { *this = GameServerInfo(); }
};

struct GameServerListSorter {
  int32_t sorter_key_type = 1;
  VelkString sort_key;
  int32_t sort_value_type = 1;
  int32_t sort_type = 1;
};

struct GameServerListFilterKey {
  VelkString key_name;
  int32_t value_type = 1;
  int32_t comparison_type = 1;
  VelkString filter_value;
};

struct GameServerListFilter {
  VelkArray<GameServerListFilterKey> filters;
  VelkID owner_id;
  int32_t filter_dedicated_server = 2;
  VelkString filter_game_server_name;
  uint64_t filter_zone_id = 0;
  VelkString filter_game_server_map;
  VelkString filter_game_server_host;
  int32_t filter_password = 2;
  int32_t filter_friends_created = 2;
  VelkString tags_contained;
  VelkString tags_not_contained;
};

struct GameServerPlayerInfo {
  VelkID member_id;
  VelkString member_nickname;
  int64_t member_score = 0;
};

namespace velk_event {

/// The outcome of AsyncCreateGameServer; `game_server_id` is the new
/// server's id, 0 when the creation failed.
class CreateGameServerResult : public VelkEvent<kVelkEventGameServerCreated> {
 public:
  VelkID game_server_id;
};

class AsyncAcquireGameServerSessionTicketResponse
    : public VelkEvent<kVelkEventGameServerGetSessionTicket> {
 public:
  VelkSessionTicket session_ticket;
};

/// The check of a player's ticket, and later the platform's notice that an
/// accepted ticket lost its validity.
class GameServerStartSessionWithPlayerResponse
    : public VelkEvent<kVelkEventGameServerAuthSessionTicket> {
 public:
  VelkID remote_velk_id;
};

class SetGameServerMetadataResult
    : public VelkEvent<kVelkEventGameServerSetMetadataResult> {
 public:
  VelkID game_server_id;
};

class GetGameServerMetadataResult
    : public VelkEvent<kVelkEventGameServerGetMetadataResult> {
 public:
  VelkID game_server_id;
  VelkArray<VelkKeyValue> key_value;
};

/// A registration's outcome, and a listed server that went three heartbeat
/// intervals without a successful heartbeat (`velk_id` names the server).
class GameServerRegisterToServerListResult
    : public VelkEvent<kVelkEventGameServerRegisterToServerListResult> {};

class GetGameServerPlayerListResult
    : public VelkEvent<kVelkEventGameServerPlayerListResult> {
 public:
  VelkID game_server_id;
  VelkArray<GameServerPlayerInfo> server_player_info;
};

class GetGameServerListResult
    : public VelkEvent<kVelkEventGameServerListResult> {
 public:
  int32_t start_index = 0;
  int32_t end_index = 0;
  int32_t total_num = 0;
  VelkArray<GameServerInfo> server_info;
};

class AsyncGetFavoriteGameServersResult
    : public VelkEvent<kVelkEventGameServerFavoriteGameServers> {
 public:
  VelkArray<VelkID> server_id_array;
};

class AsyncAddFavoriteGameServerResult
    : public VelkEvent<kVelkEventGameServerAddFavoriteGameServer> {
 public:
  VelkID server_id;
};

class AsyncRemoveFavoriteGameServerResult
    : public VelkEvent<kVelkEventGameServerRemoveFavoriteGameServer> {
 public:
  VelkID server_id;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_SERVER_TYPES_H_
