#include "sdk/modules/velk_sdk_game/game_server/game_server_list_convert.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"

namespace velk {
namespace {

enum class Field {
  kName,
  kOwner,
  kDedicated,
  kZone,
  kHost,
  kMap,
  kPassword,
  kFriendOnly,
  kMaxPlayers,
  kCurrentPlayers,
  kBotPlayers,
  kDescription,
  kTags,
  kSpectatorHost,
  kVersion,
  kServerInfo,
  kMods,
};

const std::unordered_map<std::string, Field>& Fields() {
  static const auto* fields = new std::unordered_map<std::string, Field>{
      {"velk_gameserver_servername", Field::kName},
      {"velk_gameserver_owner_velkid", Field::kOwner},
      {"velk_gameserver_isdelicate", Field::kDedicated},
      {"velk_gameserver_zoneid", Field::kZone},
      {"velk_gameserver_host", Field::kHost},
      {"velk_gameserver_mapname", Field::kMap},
      {"velk_gameserver_haspassword", Field::kPassword},
      {"velk_gameserver_friendonly", Field::kFriendOnly},
      {"velk_gameserver_max_player_count", Field::kMaxPlayers},
      {"velk_gameserver_current_player_count", Field::kCurrentPlayers},
      {"velk_gameserver_bot_player_count", Field::kBotPlayers},
      {"velk_gameserver_description", Field::kDescription},
      {"velk_gameserver_tags", Field::kTags},
      {"velk_gameserver_spectator_host", Field::kSpectatorHost},
      {"velk_gameserver_version", Field::kVersion},
      {"velk_gameserver_server_info", Field::kServerInfo},
      {"velk_gameserver_mods", Field::kMods},
  };
  return *fields;
}

// An id read whole (white space around it allowed), 0 when it does not.
uint64_t IdOf(const std::string& text) {
  uint64_t id = 0;
  return StringToNumber(text, &id) ? id : 0;
}

// A player count as another player's server published it: leading blanks
// and a "+" are skipped and the digits up to the first other character
// read, as the C library reads an integer, but a count is never negative
// ("-5" reads 0) and a run of digits too long for any field saturates.
uint64_t CountOf(const std::string& text) {
  uint64_t count = 0;
  return LeadingNumber(text, &count) ? count
                                     : std::numeric_limits<uint64_t>::max();
}

// `field` + `count`, held to the field's range: two servers' worth of
// counts must not wrap into a negative number of players.
template <typename Count>
void AddCount(uint64_t count, Count* field) {
  constexpr uint64_t kFieldMax =
      static_cast<uint64_t>(std::numeric_limits<Count>::max());
  const uint64_t held = static_cast<uint64_t>(*field);
  *field =
      static_cast<Count>(count >= kFieldMax - held ? kFieldMax : held + count);
}

template <typename Count>
void SetCount(uint64_t count, Count* field) {
  *field = 0;
  AddCount(count, field);
}

}  // namespace

void ApplyServerProperty(const std::string& name, const std::string& raw,
                         GameServerInfo* info) {
  auto found = Fields().find(name);
  if (found == Fields().end()) {
    info->server_kvs.push_back(VelkKeyValue{ToVelk(name), ToVelk(raw)});
    return;
  }
  // The backend's values are C texts: what follows a NUL is not theirs.
  const std::string value(raw.c_str());
  // A flag is set by any number but 0, read as the C library reads one but
  // with a text past the integer range still a number, not undefined.
  const bool flag = std::strtoll(value.c_str(), nullptr, 10) != 0;
  switch (found->second) {
    case Field::kName:
      info->game_server_name = ToVelk(value);
      break;
    case Field::kOwner:
      info->owner_velk_id = VelkID(IdOf(value));
      break;
    case Field::kDedicated:
      if (flag) info->is_dedicated = true;
      break;
    case Field::kZone:
      info->zone_id = IdOf(value);
      break;
    case Field::kHost:
      info->server_host = ToVelk(value);
      break;
    case Field::kMap:
      info->game_server_map = ToVelk(value);
      break;
    case Field::kPassword:
      if (flag) info->has_password = true;
      break;
    case Field::kFriendOnly:
      if (flag) info->is_friend_only = true;
      break;
    case Field::kMaxPlayers:
      SetCount(CountOf(value), &info->max_players);
      break;
    case Field::kCurrentPlayers:
      AddCount(CountOf(value), &info->current_players);
      break;
    case Field::kBotPlayers:
      SetCount(CountOf(value), &info->bot_players);
      AddCount(CountOf(value), &info->current_players);
      break;
    case Field::kDescription:
      info->server_description = ToVelk(value);
      break;
    case Field::kTags:
      info->server_tags = ToVelk(value);
      break;
    case Field::kSpectatorHost:
      info->spectator_host = ToVelk(value);
      break;
    case Field::kVersion:
      info->server_version = ToVelk(value);
      break;
    case Field::kServerInfo:
      info->server_info = ToVelk(value);
      break;
    case Field::kMods:
      ReadModsJson(value, &info->server_mods);
      break;
  }
}

GameServerInfo GameServerInfoFromListItem(const GameServerListItem& item,
                                          uint64_t game_id) {
  GameServerInfo info;
  info.game_server_velk_id = VelkID(item.gameserver().velkid());
  for (const GameServerPropertyValue& property : item.property_value_list()) {
    ApplyServerProperty(property.property_name(), property.property_value(),
                        &info);
  }
  info.server_fullname = ToVelk(ServerFullNameJson(
      game_id, info.game_server_name, info.owner_velk_id.id, info.zone_id));
  return info;
}

GameServerPlayerInfo PlayerInfoFromScore(const PlayerScore& score) {
  GameServerPlayerInfo player;
  player.member_id = VelkID(score.player_id().velkid());
  player.member_nickname = ToVelk(std::string(score.player_nickname().c_str()));
  player.member_score = score.score();
  return player;
}

}  // namespace velk
