// The crash marker that a crashed game left beside its saves, as the remote
// storage reads it at the next exit check: any bytes give an id or a
// refusal, and an id is only ever read from the digits the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/modules/velk_sdk/storage/crash_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  uint64_t game_id = 7;
  velk::remote_storage::CrashMarkerRead read =
      velk::remote_storage::ReadCrashMarker(bytes, &game_id);
  if (read != velk::remote_storage::CrashMarkerRead::kGameId && game_id != 0) {
    std::abort();
  }
  return 0;
}
