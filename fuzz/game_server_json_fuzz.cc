// The JSON texts of game servers that come back from the backend: a stored
// favourites value and a listed server's mods.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint64_t> ids;
  uint32_t elements = 0;
  if (velk::ReadFavoritesJson(text, &ids, &elements)) {
    // What was read writes back in the stored form, which reads the same.
    std::vector<uint64_t> again;
    uint32_t count = 0;
    if (!velk::ReadFavoritesJson(velk::FavoritesJson(ids), &again, &count) ||
        again != ids) {
      __builtin_trap();
    }
  }
  velk::VelkArray<velk::VelkString> mods;
  velk::ReadModsJson(text, &mods);
  size_t touched = 0;
  for (uint32_t i = 0; i < mods.size(); ++i) touched += mods.Item(i).size();
  return touched == SIZE_MAX ? 1 : 0;
}
