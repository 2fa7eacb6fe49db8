// Icon files handed to the installer helper are read for their first image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer_helper/icon_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto icon = quarvel::ReadFirstIcon(std::span<const uint8_t>(data, size));
  if (icon) return icon->image.size() == 0 && icon->group_record.size() == 0;
  return 0;
}
