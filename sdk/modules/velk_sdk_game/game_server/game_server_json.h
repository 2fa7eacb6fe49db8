// The JSON texts of game servers: a server's mods and full name, and the
// player's favourite servers. They are written compactly (no white space
// between tokens, one line feed at the end) and read leniently (comments
// allowed, any value at the top), as the server list and its readers
// expect them.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_string.h"

namespace velk {

// Object members in ascending key order.
std::string CompactJsonLine(const Json::Value& value);
// False when `text` does not parse; never throws.
bool ReadJsonText(const std::string& text, Json::Value* root);

// The mods as a JSON array of strings.
std::string ModsJson(const VelkArray<VelkString>& mods);
// The string elements of a JSON array (or null) of mods; other elements, and
// text that does not parse, add nothing.
void ReadModsJson(const std::string& text, VelkArray<VelkString>* mods);

// {"game_id":..,"game_server_name":..,"owner":..,"zone":..}, every member a
// string, the ids in decimal.
std::string ServerFullNameJson(uint64_t game_id, const VelkString& name,
                               uint64_t owner, uint64_t zone);

// The stored favourites: the empty text for no ids, else a JSON array of the
// ids as decimal strings.
std::string FavoritesJson(const std::vector<uint64_t>& ids);
// Reads a stored favourites text: an empty text gives no ids; otherwise its
// root must be an array or null (false else). String elements give the
// number they begin with (0 when none, when negative or past the largest
// id); elements of other types are skipped. `*elements` counts every
// element of the array.
bool ReadFavoritesJson(const std::string& text, std::vector<uint64_t>* ids,
                       uint32_t* elements);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_
