// The INI reader takes velk.cfg and the DLC install configuration, both files
// that anyone with write access to the game folder can shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::IniFile ini;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ini.Parse(text)) {
    ini.GetString("log", "level", "4", 16);
    ini.GetKeyNames("ComponentLoader");
  }
  return 0;
}
