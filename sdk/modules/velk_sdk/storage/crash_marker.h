// The crash marker a crashed game leaves for the platform client's remote
// storage: a small JSON document naming the game by id in decimal text.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_CRASH_MARKER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_CRASH_MARKER_H_

#include <cstdint>
#include <string>

namespace velk::remote_storage {

// What a marker's bytes say.
enum class CrashMarkerRead {
  kGameId,    // `*game_id` is the id its text begins with (0 when none)
  kNotJson,   // no JSON object
  kNoGameId,  // no "game_id" text
};

// Reads the marker's first 1024 bytes at most. An id whose digits run past
// 64 bits is 0: wrapped, it could name any game.
CrashMarkerRead ReadCrashMarker(const std::string& bytes, uint64_t* game_id);

}  // namespace velk::remote_storage

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_CRASH_MARKER_H_
