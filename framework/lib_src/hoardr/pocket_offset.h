// Position-independent lists and hashes inside a pocket segment: every link is
// an offset from the segment's base, so each process may map the segment at
// its own address. Fields are read and written one 32-bit word at a time.
// Callers that share a segment between processes hold the pocket lock
// (pocket_lock.h) around every change.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_OFFSET_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_OFFSET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

inline int32_t pocket_get32(const void* base, uint64_t offset) {
  int32_t value;
  std::memcpy(&value, static_cast<const char*>(base) + offset, 4);
  return value;
}
inline void pocket_put32(void* base, uint64_t offset, int32_t value) {
  std::memcpy(static_cast<char*>(base) + offset, &value, 4);
}

// A base address that stands for "no address" in results that are pointers.
inline void* pocket_bad_address() { return reinterpret_cast<void*>(-1); }

// Control block of an offset array (40 bytes), word offsets.
inline constexpr uint32_t kPocketArrayFirst = 0;
inline constexpr uint32_t kPocketArrayEnd = 4;
inline constexpr uint32_t kPocketArrayColumns = 8;
inline constexpr uint32_t kPocketArrayPayload = 12;
inline constexpr uint32_t kPocketArrayCapacity = 16;
inline constexpr uint32_t kPocketArrayUsed = 20;
inline constexpr uint32_t kPocketArrayFreeHead = 24;
inline constexpr uint32_t kPocketArrayUsedHead = 32;
inline constexpr uint32_t kPocketArrayControlSize = 40;

// Control block of an offset hash (96 bytes).
inline constexpr uint32_t kPocketHashStart = 0;
inline constexpr uint32_t kPocketHashEnd = 4;
inline constexpr uint32_t kPocketHashNodes = 8;
inline constexpr uint32_t kPocketHashBuckets = 12;
inline constexpr uint32_t kPocketHashNodeArray = 16;
inline constexpr uint32_t kPocketHashBucketArray = 56;
inline constexpr uint32_t kPocketHashControlSize = 96;

// The storage of `capacity` elements of `payload` bytes, each with its link.
size_t pocket_offset_array_size(int payload, int capacity);
// Lays the array out and links every element into the free list in ascending
// order, or with `columns` -1 self-links each element (hash links).
int pocket_offset_array_init(void* base, uint32_t control, uint32_t first,
                             int payload, int capacity, int columns);
// Takes the last free element, moves it to the end of the used list and
// clears its payload: a fresh array hands out its highest element first.
// The payload offset, or 0 when the array is full or its lists disagree.
uint32_t pocket_offset_array_alloc(void* base, uint32_t control);
// The element number of a payload offset: -1 below the first element, -2 at
// or past the end, -3 off an element boundary.
int pocket_offset_array_index(const void* base, uint32_t control,
                              uint32_t payload_offset);
// The payload offset of element `i`, or 0 when there is none.
uint32_t pocket_offset_array_offset(const void* base, uint32_t control, int i);
void* pocket_offset_array_offset_ptr(void* base, uint32_t control, int i);

size_t pocket_offset_hash_bucket_count(int nodes);
size_t pocket_offset_hash_size(int nodes);
// h = 5h + c over the bytes (signed), then its magnitude. `length` 0 reads
// up to the NUL.
uint32_t pocket_offset_hash_code(const void* key, size_t length);
int pocket_offset_hash_init(void* base, uint32_t control, uint32_t storage,
                            int nodes);
// Appends `node` at the tail of the key's bucket.
int pocket_offset_hash_add(void* base, uint32_t control, int node,
                           const void* key, size_t length);
// The newest node under the key, or -1 when its bucket is empty.
int pocket_offset_hash_find(const void* base, uint32_t control, const void* key,
                            size_t length);
// The node added before `node` in its bucket, or -1 at the end of the chain.
int pocket_offset_hash_next(const void* base, uint32_t control, int node);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_OFFSET_H_
