// The process heap: one allocator shared by every module of the process, so a
// block that one library allocated may be released by any other. The public
// SDK headers use it inline, so callers need not link anything for it.
#ifndef VELK_PLATFORM_PROCESS_HEAP_H_
#define VELK_PLATFORM_PROCESS_HEAP_H_

#include <cstddef>
#include <cstdlib>

namespace velk::platform {

// A zero-filled block of `bytes` bytes, or null when the heap cannot supply
// one. A request for 0 bytes answers null.
inline void* ProcessHeapAlloc(size_t bytes) {
  // Every module of the process resolves calloc/free to the one C run time,
  // which is what makes a block freeable from any of them.
  return bytes == 0 ? nullptr : std::calloc(1, bytes);
}

// Returns a block of ProcessHeapAlloc to the heap; null is ignored.
inline void ProcessHeapFree(void* block) { std::free(block); }

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_HEAP_H_
