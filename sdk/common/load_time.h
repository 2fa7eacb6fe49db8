// The moment the library was loaded, in seconds since 1970: one session start
// that every game-server ticket of the process names.
#ifndef VELK_SDK_COMMON_LOAD_TIME_H_
#define VELK_SDK_COMMON_LOAD_TIME_H_

#include <cstdint>

namespace velk {

// Read from the clock once, during static initialisation; any thread.
int32_t LibraryLoadTime();

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOAD_TIME_H_
