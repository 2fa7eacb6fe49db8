// Random bytes from the kernel, for identifiers that must not repeat.
#ifndef VELK_PLATFORM_RANDOM_H_
#define VELK_PLATFORM_RANDOM_H_

#include <cstddef>

namespace velk::platform {

// Fills `size` bytes at `out`; false (with the system error in `*error` when
// given) when the kernel cannot supply them.
bool RandomBytes(void* out, size_t size, int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_RANDOM_H_
