// The key-set document is written by the platform client but lies in a folder
// the player can edit, so every member is type-checked before it is read.
#include "sdk/modules/velk_sdk/joystick/velk_game_key_set.h"

#include <json/json.h>

#include <memory>

#include "sdk/common/velk_log.h"

namespace velk {

namespace {

// An integer member; absent members take `fallback` when allowed.
enum class Member { kMissing, kWrongType, kOk };

// Writes `*out` only on `kOk`, so a caller's default survives the other two results. Missing and
// wrong type are kept apart because some members are optional but none may have the wrong type. A
// number beyond 32 bits, such as 3000000000, counts as the wrong type.
Member ReadInt(const Json::Value& object, const char* name, int32_t* out) {
  // Must come first: looking up an absent member of a const value yields a null value, which would
  // then pass for one of the wrong type.
  if (!object.isMember(name)) return Member::kMissing;
  const Json::Value& value = object[name];
  if (!value.isInt()) return Member::kWrongType;
  *out = value.asInt();
  return Member::kOk;
}

// `game_id` is written as text of decimal digits; some writers give a number.
bool ReadGameId(const Json::Value& value, uint64_t* out) {
  if (value.isString()) {
    const std::string text = value.asString();
    // UINT64_MAX has 20 digits, so longer text is refused, even if it only has leading zeros.
    // Empty text would otherwise come out as game 0.
    if (text.empty() || text.size() > 20) return false;
    uint64_t id = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests for overflow before multiplying. With `id` at 1844674407370955161, a digit 5 gives a
      // limit of the same number and passes, making UINT64_MAX; a digit 6 lowers the limit by one
      // and is refused.
      if (id > (UINT64_MAX - digit) / 10) return false;
      id = id * 10 + digit;
    }
    *out = id;
    return true;
  }
  // False for negative numbers and fractions, so those fall through to the refusal below.
  if (value.isUInt64()) {
    *out = value.asUInt64();
    return true;
  }
  return false;
}

void ReadMappings(const Json::Value& list, VelkGameKeySet* set) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    VelkGameKeyMapping mapping;
    // `isObject` has to be tested first, since jsoncpp does not allow member lookups on a number
    // or text. `source`, `key` and `type` are required; `value` may be missing and then stays 0.
    // Members read before a failure are lost with the local `mapping`.
    if (!entry.isObject() ||
        ReadInt(entry, "source", &mapping.source) != Member::kOk ||
        ReadInt(entry, "key", &mapping.key) != Member::kOk ||
        ReadInt(entry, "type", &mapping.type) != Member::kOk ||
        ReadInt(entry, "value", &mapping.value) == Member::kWrongType) {
      VELK_LOGF_ERROR(
          "[VelkGameKeySetMgr][ParseKeySetFile]json_simulator_info, no source "
          "or key or type,index:%d",
          static_cast<int>(i));
      continue;
    }
    // When two entries share a `source`, the later one replaces the earlier one whole.
    set->mappings[mapping.source] = mapping;
  }
}

void ReadKeySets(const Json::Value& list, std::vector<VelkGameKeySet>* sets) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    if (!entry.isObject() || !entry.isMember("simulator_info") ||
        !entry["simulator_info"].isArray()) {
      VELK_LOGF_ERROR(
          "[VelkGameKeySetMgr][ParseKeySetFile]no simulator_info,index:%d",
          static_cast<int>(i));
      continue;
    }
    VelkGameKeySet set;
    if (entry.isMember("set_name")) {
      if (!entry["set_name"].isString()) {
        VELK_LOGF_ERROR(
            "[VelkGameKeySetMgr][ParseKeySetFile]set_name is not text,index:%d",
            static_cast<int>(i));
        continue;
      }
      set.set_name = entry["set_name"].asString();
    }
    // A missing `index` is accepted and leaves 0, as a missing `set_name` leaves an empty name.
    if (ReadInt(entry, "index", &set.index) == Member::kWrongType) {
      VELK_LOGF_ERROR(
          "[VelkGameKeySetMgr][ParseKeySetFile]index is no integer,index:%d",
          static_cast<int>(i));
      continue;
    }
    ReadMappings(entry["simulator_info"], &set);
    // Reached even if every mapping was skipped, so a set without mappings is still kept.
    sets->push_back(std::move(set));
  }
}

void ReadSimulators(const Json::Value& list,
                    VelkGameSimulatorKeySets* simulators) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    int32_t type = 0;
    if (!entry.isObject() || !entry.isMember("simulator") ||
        !entry["simulator"].isArray() ||
        ReadInt(entry, "simulator_type", &type) != Member::kOk) {
      VELK_LOG_ERROR(
          "[VelkGameKeySetMgr][ParseKeySetFile]no simulator or "
          "simulator_type");
      continue;
    }
    // The subscript creates the type's entry before any set is read, so a type whose sets are all
    // skipped remains with an empty list. A type listed twice gathers the sets of both entries in
    // one list.
    ReadKeySets(entry["simulator"], &(*simulators)[type]);
  }
}

}  // namespace

// True means only that the text was JSON and was worked through. A document without a usable
// `game_list` also gives true and changes nothing.
bool ParseKeySetText(std::string_view text, VelkGameKeySetTables* tables) {
  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root,
                       nullptr)) {
      VELK_LOG_ERROR("[VelkGameKeySetMgr][ParseKeySetFile]parse false");
      return false;
    }
    if (!root.isObject() || !root.isMember("game_list")) return true;
    const Json::Value& games = root["game_list"];
    if (!games.isArray()) {
      VELK_LOG_ERROR(
          "[VelkGameKeySetMgr][ParseKeySetFile]game_list is no list");
      return true;
    }
    // Games are collected here first, so an exception halfway through cannot leave `tables` partly
    // updated.
    VelkGameKeySetTables read;
    for (Json::ArrayIndex i = 0; i < games.size(); ++i) {
      const Json::Value& game = games[i];
      uint64_t game_id = 0;
      if (!game.isObject() || !game.isMember("game_id") ||
          !game.isMember("simulator_type") ||
          !game["simulator_type"].isArray() ||
          !ReadGameId(game["game_id"], &game_id)) {
        VELK_LOG_ERROR(
            "[VelkGameKeySetMgr][ParseKeySetFile]no gameid or simulator_type");
        continue;
      }
      VelkGameSimulatorKeySets simulators;
      ReadSimulators(game["simulator_type"], &simulators);
      // If the document lists a game twice, the later entry wins and the earlier sets are dropped,
      // not merged.
      read[game_id] = std::move(simulators);
    }
    // Replacement is per game: one listed with an empty `simulator_type` list loses its old sets.
    for (auto& [game_id, simulators] : read) {
      (*tables)[game_id] = std::move(simulators);
    }
  } catch (const std::exception& e) {
    // The checks above leave jsoncpp nothing to throw on; a failure here is
    // a fault of ours and must not leave the parser.
    VELK_LOGF_ERROR("[VelkGameKeySetMgr][ParseKeySetFile]failed: %s", e.what());
    return false;
  }
  return true;
}

}  // namespace velk
