// The cloud files' description document lies in the player's storage folder,
// where any program of the user (and the synchronised cloud copy) can
// rewrite it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::StorageFileDescriptionMap map;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!velk::ParseDescriptionJson(text, &map)) return 0;
  // What was read writes out, and reads back to the same document.
  std::string written = velk::WriteDescriptionJson(map);
  velk::StorageFileDescriptionMap again;
  if (!velk::ParseDescriptionJson(written, &again) ||
      velk::WriteDescriptionJson(again) != written) {
    __builtin_trap();
  }
  return 0;
}
