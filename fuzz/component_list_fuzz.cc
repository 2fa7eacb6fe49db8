// The component switch list arrives from the platform client inside the
// start-up information.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/modules/velk_sdk_game/component_loader/game_component_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::pair<std::string, bool>> entries;
  velk::ParseComponentSwitchList(
      std::string(reinterpret_cast<const char*>(data), size), &entries);
  size_t total = 0;
  for (const auto& entry : entries) total += entry.first.size();
  return total > size ? 1 : 0;
}
