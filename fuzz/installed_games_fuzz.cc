// The installed-games text arrives from the platform client inside the
// start-up information.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::InstalledGameInfo info;
  velk::ParseInstalledGameInfo(
      std::string(reinterpret_cast<const char*>(data), size), &info);
  return 0;
}
