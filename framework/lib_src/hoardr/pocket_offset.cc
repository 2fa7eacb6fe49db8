/*
 * Keeps fixed-size arrays and a chained hash inside one block of memory, linked by 32-bit offsets
 * from its base instead of pointers, so the links hold wherever the block is mapped. An array is a
 * control block plus elements that each begin with a link; its free and used elements form two
 * circular lists. The hash is built from two arrays of bare links, nodes first and bucket heads
 * right behind them, so a link's position tells which of the two it is. An init call must come
 * before any other use of a control block. Nothing here takes a lock, so callers sharing the block
 * must hold their own.
 */
#include "framework/lib_src/hoardr/pocket_offset.h"

namespace {

// Kept in ascending order, because pocket_offset_hash_bucket_count takes the first entry that is
// large enough.
constexpr uint32_t kBucketPrimes[] = {
    53u,        97u,         193u,        389u,       769u,       1543u,
    3079u,      6151u,       12289u,      24593u,     49157u,     98317u,
    196613u,    393241u,     786433u,     1572869u,   3145739u,   6291469u,
    12582917u,  25165843u,   50331653u,   100663319u, 201326611u, 402653189u,
    805306457u, 1610612741u, 3221225473u, 4294967291u};

// A link is (next, previous) at the element's offset.
int32_t Next(const void* base, uint32_t link) {
  return pocket_get32(base, link);
}
int32_t Prev(const void* base, uint32_t link) {
  return pocket_get32(base, link + 4);
}
void SetLink(void* base, uint32_t link, uint32_t next, uint32_t prev) {
  pocket_put32(base, link, static_cast<int32_t>(next));
  pocket_put32(base, link + 4, static_cast<int32_t>(prev));
}

// Both neighbours are read before anything is written. The link ends up pointing at itself, the
// same state a link outside any list has after init.
void Unlink(void* base, uint32_t link) {
  uint32_t next = static_cast<uint32_t>(Next(base, link));
  uint32_t prev = static_cast<uint32_t>(Prev(base, link));
  pocket_put32(base, prev, static_cast<int32_t>(next));
  pocket_put32(base, next + 4, static_cast<int32_t>(prev));
  SetLink(base, link, link, link);
}

// Inserts `link` in front of `head`, which is the tail of its circle.
void AppendBefore(void* base, uint32_t head, uint32_t link) {
  // In an empty circle the tail is the head itself, so the two writes after SetLink set the head's
  // own next and previous to the new link, and no special case is needed.
  uint32_t tail = static_cast<uint32_t>(Prev(base, head));
  SetLink(base, link, head, tail);
  pocket_put32(base, tail, static_cast<int32_t>(link));
  pocket_put32(base, head + 4, static_cast<int32_t>(link));
}

bool BadBase(const void* base) {
  return base == nullptr || base == pocket_bad_address();
}

// The stride is the 8-byte link plus the payload: a payload of 24 bytes gives 32.
uint32_t ElementSize(const void* base, uint32_t control) {
  return static_cast<uint32_t>(
             pocket_get32(base, control + kPocketArrayPayload)) +
         8;
}

}  // namespace

size_t pocket_offset_array_size(int payload, int capacity) {
  if (payload < 0 || capacity < 0) return 0;
  return static_cast<size_t>(capacity) * (static_cast<size_t>(payload) + 8);
}

// Lays out the control block and links the elements. Only the sign of `columns` matters here: zero
// or more puts the elements on the free list for pocket_offset_array_alloc, while a negative value
// leaves each one linked to itself and the free list empty, as the hash needs for its nodes and
// buckets.
int pocket_offset_array_init(void* base, uint32_t control, uint32_t first,
                             int payload, int capacity, int columns) {
  if (base == nullptr) return -1;
  if (base == pocket_bad_address()) return -2;
  if (capacity < 0 || payload < 0) return -3;
  // Summed in 64 bits, so an array that would run past the reach of a 32-bit offset is refused
  // instead of wrapping round.
  uint64_t end = first + pocket_offset_array_size(payload, capacity);
  if (end > UINT32_MAX) return -3;
  // The control block must not start inside the elements, nor the elements inside the control
  // block, or linking the elements would overwrite the fields just set. With capacity 0 there are
  // no elements to write, so the second case is allowed.
  if (control >= first && control < end) return -4;
  if (first >= control && first < control + kPocketArrayControlSize &&
      capacity > 0) {
    return -5;
  }
  pocket_put32(base, control + kPocketArrayFirst, static_cast<int32_t>(first));
  pocket_put32(base, control + kPocketArrayEnd, static_cast<int32_t>(end));
  pocket_put32(base, control + kPocketArrayColumns, columns);
  pocket_put32(base, control + kPocketArrayPayload, payload);
  pocket_put32(base, control + kPocketArrayCapacity, capacity);
  pocket_put32(base, control + kPocketArrayUsed, 0);
  uint32_t free_head = control + kPocketArrayFreeHead;
  uint32_t used_head = control + kPocketArrayUsedHead;
  SetLink(base, free_head, free_head, free_head);
  SetLink(base, used_head, used_head, used_head);
  uint32_t size = static_cast<uint32_t>(payload) + 8;
  for (int i = 0; i < capacity; ++i) {
    uint32_t link = first + static_cast<uint32_t>(i) * size;
    if (columns >= 0) {
      // Elements join at the tail and pocket_offset_array_alloc takes from the tail, so a fresh
      // array of three hands out 2, then 1, then 0.
      AppendBefore(base, free_head, link);
    } else {
      SetLink(base, link, link, link);
    }
  }
  return 0;
}

namespace {

// Whether `link` is one of the array's two list heads or one of its elements.
bool IsArrayLink(const void* base, uint32_t control, uint32_t link) {
  if (link == control + kPocketArrayFreeHead ||
      link == control + kPocketArrayUsedHead) {
    return true;
  }
  // Links are offsets of the element, but pocket_offset_array_index expects the payload, which
  // lies 8 bytes further on.
  return pocket_offset_array_index(base, control, link + 8) >= 0;
}

}  // namespace

// Moves the free list's tail to the used list and returns the offset of its zeroed payload. A
// result of 0 means failure and cannot be mistaken for a payload, which lies at least 8 bytes from
// the base.
uint32_t pocket_offset_array_alloc(void* base, uint32_t control) {
  if (BadBase(base)) return 0;
  int32_t used = pocket_get32(base, control + kPocketArrayUsed);
  if (used >= pocket_get32(base, control + kPocketArrayCapacity)) return 0;
  uint32_t free_head = control + kPocketArrayFreeHead;
  uint32_t link = static_cast<uint32_t>(Prev(base, free_head));
  if (link == free_head) return 0;
  // A link that does not name a part of this array would let a damaged
  // index steer the writes below anywhere in the segment.
  uint32_t used_head = control + kPocketArrayUsedHead;
  // These are the offsets the relinking writes through: the element, its two neighbours and the
  // used list's tail. All are checked before the first write, so a refusal leaves both lists
  // unchanged.
  if (pocket_offset_array_index(base, control, link + 8) < 0 ||
      !IsArrayLink(base, control, static_cast<uint32_t>(Next(base, link))) ||
      !IsArrayLink(base, control, static_cast<uint32_t>(Prev(base, link))) ||
      !IsArrayLink(base, control,
                   static_cast<uint32_t>(Prev(base, used_head)))) {
    return 0;
  }
  Unlink(base, link);
  AppendBefore(base, control + kPocketArrayUsedHead, link);
  pocket_put32(base, control + kPocketArrayUsed, used + 1);
  uint32_t payload =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketArrayPayload));
  std::memset(static_cast<char*>(base) + link + 8, 0, payload);
  return link + 8;
}

// Turns a payload offset back into an element number. With elements from offset 100 and a stride
// of 32, payload offset 172 gives 172 - 8 - 100 = 64, so element 2. Offset 173 lies inside an
// element and gives -3.
int pocket_offset_array_index(const void* base, uint32_t control,
                              uint32_t payload_offset) {
  uint32_t first =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketArrayFirst));
  uint32_t end =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketArrayEnd));
  uint32_t size = ElementSize(base, control);
  if (payload_offset < first + 8) return -1;
  if (payload_offset >= end + 8) return -2;
  uint32_t from_first = payload_offset - 8 - first;
  if (from_first % size != 0) return -3;
  return static_cast<int>(from_first / size);
}

// The inverse of pocket_offset_array_index: with elements from 100 and a stride of 32, element 2
// has its payload at 100 + 64 + 8 = 172. An element number out of range gives 0.
uint32_t pocket_offset_array_offset(const void* base, uint32_t control, int i) {
  if (i < 0) return 0;
  if (i >= pocket_get32(base, control + kPocketArrayCapacity)) return 0;
  uint32_t first =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketArrayFirst));
  return first + static_cast<uint32_t>(i) * ElementSize(base, control) + 8;
}

void* pocket_offset_array_offset_ptr(void* base, uint32_t control, int i) {
  if (BadBase(base)) return nullptr;
  uint32_t offset = pocket_offset_array_offset(base, control, i);
  return offset == 0 ? nullptr : static_cast<char*>(base) + offset;
}

// Aims at no more than about seven nodes to ten buckets. For 100 nodes, 1000 / 7 gives 142, and
// the next entry in the table is 193. The product is formed in 64 bits, as ten times a large node
// count does not fit in 32.
size_t pocket_offset_hash_bucket_count(int nodes) {
  uint64_t wanted = static_cast<uint64_t>(nodes < 0 ? 0 : nodes) * 10 / 7;
  for (uint32_t prime : kBucketPrimes) {
    if (prime >= wanted) return prime;
  }
  return static_cast<size_t>(wanted);
}

// One 8-byte link for each node and each bucket: 100 nodes with 193 buckets take 293 * 8 = 2344
// bytes.
size_t pocket_offset_hash_size(int nodes) {
  if (nodes < 0) return 0;
  return (static_cast<size_t>(nodes) + pocket_offset_hash_bucket_count(nodes)) *
         8;
}

// Multiplies by 5 and adds each byte, modulo 2^32; "ab" gives 5 * 97 + 98 = 583. Bytes count as
// signed, so 0xFF adds -1, and changing that would move keys already stored to other buckets.
// Length 0 means a null-terminated key, so an empty key cannot be passed by length alone.
uint32_t pocket_offset_hash_code(const void* key, size_t length) {
  const auto* bytes = static_cast<const signed char*>(key);
  uint32_t h = 0;
  if (length == 0) {
    for (; *bytes != 0; ++bytes) h = 5 * h + static_cast<uint32_t>(*bytes);
  } else {
    for (size_t i = 0; i < length; ++i) {
      h = 5 * h + static_cast<uint32_t>(bytes[i]);
    }
  }
  // The magnitude of the signed value, taken without the overflow that
  // abs() has for the most negative one.
  if (h & 0x80000000u) h = 0u - h;
  return h;
}

int pocket_offset_hash_init(void* base, uint32_t control, uint32_t storage,
                            int nodes) {
  if (base == nullptr) return -1;
  if (base == pocket_bad_address()) return -2;
  if (nodes < 0) return -3;
  size_t buckets = pocket_offset_hash_bucket_count(nodes);
  uint64_t end = storage + pocket_offset_hash_size(nodes);
  if (end > UINT32_MAX || buckets > INT32_MAX) return -3;
  pocket_put32(base, control + kPocketHashStart, static_cast<int32_t>(storage));
  pocket_put32(base, control + kPocketHashEnd, static_cast<int32_t>(end));
  pocket_put32(base, control + kPocketHashNodes, nodes);
  pocket_put32(base, control + kPocketHashBuckets,
               static_cast<int32_t>(buckets));
  // Payload 0 makes each element a bare link, and -1 leaves it linked to itself: for a node that
  // means not registered, for a bucket empty.
  int rc = pocket_offset_array_init(base, control + kPocketHashNodeArray,
                                    storage, 0, nodes, -1);
  if (rc != 0) return rc;
  // The buckets start exactly where the nodes end. pocket_offset_hash_next relies on this to
  // recognise a bucket head by its number.
  return pocket_offset_array_init(base, control + kPocketHashBucketArray,
                                  storage + static_cast<uint32_t>(nodes) * 8, 0,
                                  static_cast<int>(buckets), -1);
}

namespace {

uint32_t BucketLink(const void* base, uint32_t control, const void* key,
                    size_t length) {
  uint32_t storage =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashStart));
  uint32_t nodes =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashNodes));
  uint32_t buckets =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashBuckets));
  if (buckets == 0) return 0;
  uint32_t bucket = pocket_offset_hash_code(key, length) % buckets;
  // Skips the node links to reach the bucket's own. With 100 nodes and 193 buckets, code 583 falls
  // in bucket 4, whose link lies at storage + 104 * 8.
  return storage + (nodes + bucket) * 8;
}

}  // namespace

// Links a node into the bucket of its key. The key itself is not stored, and equal keys are not
// detected, so telling entries apart is left to whoever walks the bucket.
int pocket_offset_hash_add(void* base, uint32_t control, int node,
                           const void* key, size_t length) {
  if (base == nullptr || key == nullptr) return -1;
  if (base == pocket_bad_address()) return -2;
  int nodes = pocket_get32(base, control + kPocketHashNodes);
  if (node < 0 || node >= nodes) return -3;
  uint32_t storage =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashStart));
  uint32_t link = storage + static_cast<uint32_t>(node) * 8;
  // A node that is already in a bucket has a next link other than itself; adding it again would
  // tear its old circle.
  if (static_cast<uint32_t>(Next(base, link)) != link) return -4;
  uint32_t head = BucketLink(base, control, key, length);
  if (head == 0) return -3;
  AppendBefore(base, head, link);
  return 0;
}

// Returns the node added last to the key's bucket, which need not belong to the key: the caller
// compares, then goes on with pocket_offset_hash_next. An empty bucket gives -1.
int pocket_offset_hash_find(const void* base, uint32_t control, const void* key,
                            size_t length) {
  if (BadBase(base) || key == nullptr) return -1;
  uint32_t head = BucketLink(base, control, key, length);
  if (head == 0) return -1;
  uint32_t last = static_cast<uint32_t>(Prev(base, head));
  if (last == head) return -1;
  uint32_t storage =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashStart));
  int nodes = pocket_get32(base, control + kPocketHashNodes);
  // The tail must lie on a link boundary and name a node; anything else is a damaged chain and is
  // not returned as a node number.
  if (last < storage || (last - storage) % 8 != 0) return -5;
  uint32_t node = (last - storage) / 8;
  if (node >= static_cast<uint32_t>(nodes)) return -5;
  return static_cast<int>(node);
}

// Follows the previous links, so the walk runs from the newest node to the oldest and ends with -1
// at the bucket head. It keeps no record of nodes passed, so a loop in a chain has to be caught by
// the caller, as pocket_hash_find does with its count.
int pocket_offset_hash_next(const void* base, uint32_t control, int node) {
  if (BadBase(base)) return -1;
  int nodes = pocket_get32(base, control + kPocketHashNodes);
  if (node < 0 || node >= nodes) return -5;
  uint32_t storage =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashStart));
  uint32_t end =
      static_cast<uint32_t>(pocket_get32(base, control + kPocketHashEnd));
  uint32_t prev = static_cast<uint32_t>(
      Prev(base, storage + static_cast<uint32_t>(node) * 8));
  if (prev < storage) return -6;
  if (prev >= end) return -7;
  if ((prev - storage) % 8 != 0) return -7;
  uint32_t prev_node = (prev - storage) / 8;
  // With 100 nodes, link numbers 0 to 99 are nodes and those from 100 on are bucket heads.
  if (prev_node >= static_cast<uint32_t>(nodes)) return -1;  // the bucket head
  return static_cast<int>(prev_node);
}
