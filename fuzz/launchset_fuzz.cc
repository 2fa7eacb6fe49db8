// launchset.xml lies in the game's installation folder, where the launcher
// and anyone with write access to that folder shape it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/mediator/launcher_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string version;
  velk::ParseLauncherVersion(
      std::string(reinterpret_cast<const char*>(data), size), &version);
  return version.size() > size ? 1 : 0;
}
