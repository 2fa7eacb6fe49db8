// The 524-byte launch record in the shared memory "Velk.SharedMemory." + game
// id: which platform edition launched the game and, for edition 1, the path
// of the platform library to load. Read and written field by field.
#ifndef VELK_SDK_MODULES_VELK_SDK_LAUNCH_VELK_LAUNCH_SHARED_MEMORY_H_
#define VELK_SDK_MODULES_VELK_SDK_LAUNCH_VELK_LAUNCH_SHARED_MEMORY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

namespace velk {

enum VelkPlatformType : int32_t {
  kVelkPlatformNone = 0,
  kVelkPlatformOrbix = 1,
  kVelkPlatformLumora = 2,
};

struct VelkLaunchSharedMemory {
  static constexpr size_t kSize = 524;
  static constexpr size_t kPathUnits = 260;  // terminator included

  int32_t plat_flag = kVelkPlatformNone;
  // Up to the terminator; what follows it in the record is ignored.
  std::u16string platform_path;

  // Fails (and writes nothing) when the path does not fit with its terminator.
  bool Encode(std::array<uint8_t, kSize>* out) const;
  // Reads the first kSize bytes; false when `size` is shorter.
  static bool Decode(const uint8_t* data, size_t size,
                     VelkLaunchSharedMemory* out);
};

// "Velk.SharedMemory." + the game id in unsigned decimal.
std::string LaunchSharedMemoryName(uint64_t game_id);

// Creates (or opens, when the platform wrote one already) the record of
// `game_id` and overwrites it. `mapping` keeps the object alive for the
// caller. When `mapping` goes, the object is removed only if this call
// created it and the name still means it: a record another writer made, or
// made anew after this one, stays for the games that still have to read it.
bool WriteLaunchSharedMemory(uint64_t game_id,
                             const VelkLaunchSharedMemory& record,
                             platform::SharedMemory* mapping,
                             std::string* error);

// Opens the record of `game_id` and copies it. Refuses an object that is not
// private to this user.
bool ReadLaunchSharedMemory(uint64_t game_id, VelkLaunchSharedMemory* record,
                            std::string* error);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_LAUNCH_VELK_LAUNCH_SHARED_MEMORY_H_
