// The journal beside the cloud files' description document lies in the
// player's storage folder too, where any program of the user can rewrite it
// or a killed writer can leave its last line short.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::StorageFileDescriptionMap map;
  const std::string lines(reinterpret_cast<const char*>(data), size);
  velk::ReplayDescriptionJournal(lines, &map);
  // What was replayed writes a document that reads back as the same one.
  std::string written = velk::WriteDescriptionJson(map);
  velk::StorageFileDescriptionMap again;
  if (!velk::ParseDescriptionJson(written, &again) ||
      velk::WriteDescriptionJson(again) != written) {
    __builtin_trap();
  }
  return 0;
}
