// The joystick key-set file lies in a folder the player can edit; whatever it
// holds must leave the parser with a result, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/modules/velk_sdk/joystick/velk_game_key_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::VelkGameKeySetTables tables;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::ParseKeySetText(text, &tables);
  uint64_t sum = 0;
  for (const auto& [game, simulators] : tables) {
    for (const auto& [type, sets] : simulators) {
      for (const velk::VelkGameKeySet& set : sets) {
        sum += static_cast<uint64_t>(set.index) + set.set_name.size();
        for (const auto& [source, mapping] : set.mappings) {
          sum += static_cast<uint64_t>(source) +
                 static_cast<uint64_t>(mapping.key) +
                 static_cast<uint64_t>(mapping.value) +
                 static_cast<uint64_t>(mapping.type);
        }
      }
    }
  }
  return static_cast<int>(sum & 0);
}
