// The key sets of a joystick key-set file: per game and simulator type, the
// sets of key mappings the platform client's controller settings wrote.
#ifndef VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_SET_H_
#define VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_SET_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

struct VelkGameKeyMapping {
  int32_t source = 0;
  int32_t key = 0;
  int32_t value = 0;
  int32_t type = 0;
};

struct VelkGameKeySet {
  int32_t index = 0;
  std::string set_name;
  std::map<int32_t, VelkGameKeyMapping> mappings;  // by `source`
};

// Simulator type -> its key sets in file order.
using VelkGameSimulatorKeySets = std::map<int32_t, std::vector<VelkGameKeySet>>;
// Game id -> that game's key sets.
using VelkGameKeySetTables = std::map<uint64_t, VelkGameSimulatorKeySets>;

// Reads a key-set document. Every game the document lists replaces what
// `tables` held for it; other games keep theirs. An entry that lacks a
// required member or holds one of the wrong JSON type is logged and skipped
// on its own. False, with `tables` untouched, when the text is no JSON.
bool ParseKeySetText(std::string_view text, VelkGameKeySetTables* tables);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_SET_H_
