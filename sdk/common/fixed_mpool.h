// A pool of equal-sized chunks carved from larger blocks, for the buffers of
// the network and pipe code. It has no lock: its users call it under theirs.
#ifndef VELK_SDK_COMMON_FIXED_MPOOL_H_
#define VELK_SDK_COMMON_FIXED_MPOOL_H_

#include <cstddef>
#include <cstdint>

namespace velk {

// Where the pool's blocks come from. Each callback gets its own table as the
// context. A null resize is filled in with allocate, copy and release.
struct fixed_mpool_allocator {
  void* (*allocate)(fixed_mpool_allocator* self, size_t size);
  void* (*resize)(fixed_mpool_allocator* self, void* block, size_t old_size,
                  size_t new_size);
  void (*release)(fixed_mpool_allocator* self, void* block, size_t size);
};

// One entry of the block table: a block taken from the allocator.
struct fixed_mpool_block {
  void* block;
  size_t size;
};

struct fixed_mpool {
  // Chunks of `chunk_size` bytes (rounded up to 8), each block that size
  // rounded up to 256. A null allocator selects malloc and free.
  explicit fixed_mpool(size_t chunk_size,
                       fixed_mpool_allocator* allocator = nullptr);
  // Returns every block, as fixed_mpool_destroy.
  ~fixed_mpool();
  fixed_mpool(const fixed_mpool&) = delete;
  fixed_mpool& operator=(const fixed_mpool&) = delete;

  fixed_mpool_allocator* allocator = nullptr;
  fixed_mpool_block* block_table = nullptr;
  // First free chunk; each free chunk holds the next in its first word.
  void* free_list = nullptr;
  uint32_t blocks = 0;
  uint32_t table_capacity = 0;
  uint32_t chunk_size = 0;
  uint32_t block_size = 0;
  uint32_t chunks_in_use = 0;
};

// Prepares the pool. Without a block table (the allocator failed, or the
// sizes do not fit) every later allocation answers null.
void fixed_mpool_init(fixed_mpool* pool);
// A chunk, or null when the allocator fails.
void* fixed_mpool_alloc(fixed_mpool* pool);
// Returns `chunk` to the pool. A pointer that is not a chunk of this pool
// handed out and not yet returned is refused: false, the pool unchanged.
bool fixed_mpool_free(fixed_mpool* pool, void* chunk);
// True when `pointer` starts one of the pool's blocks and is not free.
bool fixed_mpool_owns(const fixed_mpool* pool, const void* pointer);
// Releases every block, the last first, then the block table.
void fixed_mpool_destroy(fixed_mpool* pool);

}  // namespace velk

#endif  // VELK_SDK_COMMON_FIXED_MPOOL_H_
