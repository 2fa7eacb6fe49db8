// The server list's reply as the game sees it: one listed server (its id
// and its property names and values) into a GameServerInfo, and one player
// of a server's player list into a GameServerPlayerInfo.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_LIST_CONVERT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_LIST_CONVERT_H_

#include <cstdint>
#include <string>

#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {

// One property into the record: the "velk_gameserver_" keys fill their
// fields (the current and the bot counts both add to `current_players`),
// every other name lands in `server_kvs`.
void ApplyServerProperty(const std::string& name, const std::string& value,
                         GameServerInfo* info);
// The record of one listed server, its full name made with `game_id`.
GameServerInfo GameServerInfoFromListItem(const GameServerListItem& item,
                                          uint64_t game_id);
GameServerPlayerInfo PlayerInfoFromScore(const PlayerScore& score);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_LIST_CONVERT_H_
