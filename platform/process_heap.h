// The process heap: one allocator shared by every module of the process, so a
// block that one library allocated may be released by any other. The public
// SDK headers use it inline, so callers need not link anything for it.
#ifndef VELK_PLATFORM_PROCESS_HEAP_H_
#define VELK_PLATFORM_PROCESS_HEAP_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace velk::platform {

// A zero-filled block of `bytes` bytes, or null when the heap cannot supply
// one. A request for 0 bytes answers null.
inline void* ProcessHeapAlloc(size_t bytes) {
  // Every module of the process resolves malloc/calloc/free to the one C run
  // time, which is what makes a block freeable from any of them.
  if (bytes == 0) return nullptr;
  // Small blocks (the empty strings and packet copies that events are made
  // of, thousands a second) come from the allocator's per-thread cache,
  // which calloc bypasses, and are cleared here; large ones keep calloc,
  // which need not clear pages fresh from the system.
  constexpr size_t kSmallBlockBytes = 1024;
  if (bytes > kSmallBlockBytes) return std::calloc(1, bytes);
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  // The compiler would fuse this malloc and clear back into a calloc; an
  // empty statement that may change the pointer keeps them apart.
  asm volatile("" : "+r"(block));
  std::memset(block, 0, bytes);
  return block;
}

// Returns a block of ProcessHeapAlloc to the heap; null is ignored.
inline void ProcessHeapFree(void* block) { std::free(block); }

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_HEAP_H_
