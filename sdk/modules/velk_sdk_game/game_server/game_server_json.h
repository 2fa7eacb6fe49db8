// The compact JSON texts of a game server (its mods, its full name): no
// white space between tokens and one line feed at the end, as the server
// list and its readers expect them.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_

#include <json/json.h>

#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_string.h"

namespace velk {

// Object members in ascending key order.
std::string CompactJsonLine(const Json::Value& value);
// The mods as a JSON array of strings.
std::string ModsJson(const VelkArray<VelkString>& mods);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_JSON_H_
