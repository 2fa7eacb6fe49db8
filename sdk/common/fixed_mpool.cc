#include "sdk/common/fixed_mpool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/common/log_hook.h"

namespace velk {
namespace {

constexpr uint32_t kChunkAlignment = 8;
constexpr uint32_t kBlockAlignment = 256;
constexpr uint32_t kMinTableCapacity = 32;

void* DefaultAllocate(fixed_mpool_allocator*, size_t size) {
  return std::malloc(size);
}

void DefaultRelease(fixed_mpool_allocator*, void* block, size_t) {
  std::free(block);
}

void* CopyingResize(fixed_mpool_allocator* self, void* block, size_t old_size,
                    size_t new_size) {
  void* grown = self->allocate(self, new_size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, old_size < new_size ? old_size : new_size);
  self->release(self, block, old_size);
  return grown;
}

fixed_mpool_allocator g_default_allocator = {&DefaultAllocate, &CopyingResize,
                                             &DefaultRelease};

// Rounds up to a multiple of `alignment`; 0 when the result does not fit.
uint32_t RoundUp(uint64_t value, uint32_t alignment) {
  uint64_t rounded = (value + alignment - 1) / alignment * alignment;
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

size_t TableBytes(uint32_t capacity) {
  return static_cast<size_t>(capacity) * sizeof(fixed_mpool_block);
}

// A free chunk of two words or more carries this mark in its second word,
// so that a free tells a chunk in use from a free one without walking the
// free list, whose chunks lie a chunk apart in memory: a pipe's list of a
// few dozen 100 KB buffers cost every free a cache and TLB miss each. A
// chunk in use whose data happens to hold the mark is only walked for.
uintptr_t FreeMark(const fixed_mpool* pool) {
  return reinterpret_cast<uintptr_t>(pool) ^ uintptr_t { 0x9e3779b97f4a7c15u };
}

bool HasMarkWord(const fixed_mpool* pool) {
  return pool->chunk_size >= 2 * sizeof(void*);
}

// Links `chunk` in front of `next` on the free list, with the mark.
void LinkFree(fixed_mpool* pool, void* chunk, void* next) {
  std::memcpy(chunk, &next, sizeof(next));
  if (HasMarkWord(pool)) {
    uintptr_t mark = FreeMark(pool);
    std::memcpy(static_cast<char*>(chunk) + sizeof(void*), &mark, sizeof(mark));
  }
}

bool IsOnFreeList(const fixed_mpool* pool, const void* pointer) {
  const void* first = pool->free_list;
  for (const void* chunk = first; chunk != nullptr;) {
    if (chunk == pointer) return true;
    chunk = *static_cast<void* const*>(chunk);
    if (chunk == first) break;
  }
  return false;
}

void ReportInitFailure(const fixed_mpool& pool) {
  std::fprintf(stderr,
               "fatal: fixed_mpool_init failed, chunk[size=%zd, count=%zd]\n",
               static_cast<ptrdiff_t>(pool.block_size),
               static_cast<ptrdiff_t>(pool.table_capacity));
}

}  // namespace

fixed_mpool::fixed_mpool(size_t size, fixed_mpool_allocator* table)
    : allocator(table), table_capacity(1) {
  uint32_t clipped = size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
  chunk_size = clipped;
  block_size = clipped;
  fixed_mpool_init(this);
}

fixed_mpool::~fixed_mpool() { fixed_mpool_destroy(this); }

void fixed_mpool_init(fixed_mpool* pool) {
  if (pool->allocator == nullptr) pool->allocator = &g_default_allocator;
  if (pool->allocator->resize == nullptr) {
    pool->allocator->resize = &CopyingResize;
  }
  // A free chunk holds a pointer, so no chunk is smaller than one.
  uint32_t chunk =
      RoundUp(pool->chunk_size == 0 ? 1 : pool->chunk_size, kChunkAlignment);
  uint32_t block = RoundUp(pool->block_size < chunk ? chunk : pool->block_size,
                           kBlockAlignment);
  if (pool->table_capacity < kMinTableCapacity) {
    pool->table_capacity = kMinTableCapacity;
  }
  pool->blocks = 0;
  pool->chunks_in_use = 0;
  pool->free_list = nullptr;
  pool->block_table = nullptr;
  if (chunk == 0 || block == 0) {
    ReportInitFailure(*pool);
    return;
  }
  pool->chunk_size = chunk;
  pool->block_size = block;
  // Entries hold a pointer and a size: sized for the machine's pointers.
  pool->block_table = static_cast<fixed_mpool_block*>(pool->allocator->allocate(
      pool->allocator, TableBytes(pool->table_capacity)));
  if (pool->block_table == nullptr) {
    ReportInitFailure(*pool);
  }
}

void* fixed_mpool_alloc(fixed_mpool* pool) {
  if (pool->free_list != nullptr) {
    void* chunk = pool->free_list;
    pool->free_list = *static_cast<void**>(chunk);
    if (HasMarkWord(pool)) {
      std::memset(static_cast<char*>(chunk) + sizeof(void*), 0, sizeof(void*));
    }
    ++pool->chunks_in_use;
    return chunk;
  }
  if (pool->block_table == nullptr) return nullptr;
  if (pool->blocks == pool->table_capacity) {
    if (pool->table_capacity > UINT32_MAX / 2) return nullptr;
    void* grown = pool->allocator->resize(pool->allocator, pool->block_table,
                                          TableBytes(pool->table_capacity),
                                          TableBytes(pool->table_capacity * 2));
    if (grown == nullptr) return nullptr;
    pool->block_table = static_cast<fixed_mpool_block*>(grown);
    pool->table_capacity *= 2;
  }
  char* block = static_cast<char*>(
      pool->allocator->allocate(pool->allocator, pool->block_size));
  if (block == nullptr) return nullptr;
  pool->block_table[pool->blocks] = {block, pool->block_size};
  ++pool->blocks;
  uint32_t count = pool->block_size / pool->chunk_size;
  // The first chunk is handed out; the others make the free list.
  for (uint32_t i = 1; i < count; ++i) {
    void* next = i + 1 < count ? block + (i + 1) * pool->chunk_size : nullptr;
    LinkFree(pool, block + i * pool->chunk_size, next);
  }
  pool->free_list = count > 1 ? block + pool->chunk_size : nullptr;
  ++pool->chunks_in_use;
  return block;
}

bool fixed_mpool_free(fixed_mpool* pool, void* chunk) {
  const char* pointer = static_cast<const char*>(chunk);
  bool is_chunk = false;
  for (uint32_t i = pool->blocks; i > 0 && pointer != nullptr; --i) {
    const char* block =
        static_cast<const char*>(pool->block_table[i - 1].block);
    size_t used = pool->block_size / pool->chunk_size * pool->chunk_size;
    if (pointer >= block && pointer < block + used) {
      is_chunk = (pointer - block) % pool->chunk_size == 0;
      break;
    }
  }
  // A foreign pointer or a second free would corrupt the free list.
  bool may_be_free = true;
  if (is_chunk && HasMarkWord(pool)) {
    uintptr_t mark = 0;
    std::memcpy(&mark, pointer + sizeof(void*), sizeof(mark));
    may_be_free = mark == FreeMark(pool);
  }
  if (!is_chunk || (may_be_free && IsOnFreeList(pool, chunk))) {
    VELK_COMMON_LOG(kLogError,
                    "[fixed_mpool]fixed_mpool_free, %p is not a chunk in use",
                    chunk);
    return false;
  }
  LinkFree(pool, chunk, pool->free_list);
  pool->free_list = chunk;
  --pool->chunks_in_use;
  return true;
}

bool fixed_mpool_owns(const fixed_mpool* pool, const void* pointer) {
  bool starts_block = false;
  for (uint32_t i = pool->blocks; i > 0; --i) {
    if (pool->block_table[i - 1].block == pointer) {
      starts_block = true;
      break;
    }
  }
  return starts_block && !IsOnFreeList(pool, pointer);
}

void fixed_mpool_destroy(fixed_mpool* pool) {
  if (pool->block_table == nullptr) return;
  for (uint32_t i = pool->blocks; i > 0; --i) {
    const fixed_mpool_block& entry = pool->block_table[i - 1];
    pool->allocator->release(pool->allocator, entry.block, entry.size);
  }
  pool->allocator->release(pool->allocator, pool->block_table,
                           TableBytes(pool->table_capacity));
  pool->block_table = nullptr;
  pool->blocks = 0;
  pool->free_list = nullptr;
  pool->chunks_in_use = 0;
}

}  // namespace velk
