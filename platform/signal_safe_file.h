// File writes for a crash or signal handler: only open, write, close and
// mkdir, on caller-built texts, with no allocation and no lock, so they may
// run while the process is in any state.
#ifndef VELK_PLATFORM_SIGNAL_SAFE_FILE_H_
#define VELK_PLATFORM_SIGNAL_SAFE_FILE_H_

#include <cstddef>

namespace velk::platform {

// The longest path these take, terminator included.
inline constexpr size_t kSignalSafePathMax = 4096;

// Creates `folder` and every missing folder above it ("/" separates); true
// when the last level exists afterwards.
bool MakeFoldersSignalSafe(const char* folder);

// Creates `path`, or empties the file there, and writes all `size` bytes;
// false with the system error in `*error` (when given).
bool WriteFileSignalSafe(const char* path, const char* data, size_t size,
                         int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SIGNAL_SAFE_FILE_H_
