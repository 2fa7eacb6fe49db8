// The bucketed packet-buffer pool of one transport build: buffers of 200 to
// 1400 bytes in steps of 200, cut from holders of 64 buffers each, handed out
// lowest address first so live buffers stay packed in the first holders.
// Memory goes back a whole holder at a time, and only above two holders per
// bucket. No lock: every connection of a build is driven under its owner's
// one lock, and that covers the pool they share.
#ifndef VELK_P2P_RTRANS_BUFFER_POOL_H_
#define VELK_P2P_RTRANS_BUFFER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtrans_core {

class BufferPool {
 public:
  static constexpr uint32_t kBucketStep = 200;
  static constexpr uint32_t kMaxSize = 1600;
  static constexpr uint32_t kBucketCount = (kMaxSize - 1) / kBucketStep + 1;
  static constexpr uint32_t kBuffersPerHolder = 64;
  // The largest buffer handed out: bucket 7 holds 1400 bytes.
  static constexpr uint32_t kLargestBuffer = (kBucketCount - 1) * kBucketStep;

  BufferPool();
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of at least `size` bytes, not zeroed; null for 0 bytes and
  // above 1400. Each call that finds its bucket empty adds one holder.
  uint8_t* Alloc(uint32_t size);
  // Gives back a buffer Alloc returned for a size of the same bucket;
  // anything else (null, unknown, another bucket) is ignored.
  void Free(uint8_t* buffer, uint32_t size);

  // Bounds the holders of each bucket (0, the default: no bound); past it
  // Alloc answers null, as when memory runs out.
  void set_holder_limit(size_t holders) { holder_limit_ = holders; }

  // For tests and benchmarks: holders of the bucket that serves `size`.
  size_t HolderCount(uint32_t size) const;
  // Buffers handed out and not given back, over all buckets.
  size_t OutstandingCount() const;

 private:
  struct Holder {
    std::unique_ptr<uint8_t[]> block;
    uint64_t free_mask = 0;  // bit i: buffer i is free
  };
  struct Bucket {
    uint32_t size = 0;
    // ceil(2^32 / size): offsets inside a holder divide by a multiply.
    uint64_t reciprocal = 0;
    // Sorted by block address, so the first holder with a free bit holds
    // the lowest free address; no holder below `first_free` has one.
    std::vector<Holder> holders;
    size_t first_free = 0;
  };

  static int BucketIndex(uint32_t size) {
    if (size == 0 || size > kMaxSize) return -1;
    uint32_t index = (size - 1) / kBucketStep + 1;
    return index < kBucketCount ? static_cast<int>(index) : -1;
  }
  // Whether tracing is on, asked of the logger once in 256 calls: the pool
  // sits under every packet and answers faster than a call into the
  // logger, so its lines start at most that many calls after tracing is
  // switched on.
  bool TraceOn() {
    if (trace_recheck_ == 0) RefreshTrace();
    --trace_recheck_;
    return trace_;
  }
  void RefreshTrace();
  uint8_t* Take(Bucket& bucket, size_t holder_index, bool trace);
  // The slow paths, out of line.
  uint8_t* AllocGrowing(Bucket& bucket, bool trace);
  bool InternalGrow(Bucket& bucket, bool trace);
  void ReleaseHolder(Bucket& bucket, size_t holder_index, bool trace);
  void LogAlloc(uint32_t size) const;
  void LogTaken(const Bucket& bucket, const uint8_t* buffer) const;
  void LogFree(const uint8_t* buffer, uint32_t size) const;

  Bucket buckets_[kBucketCount];
  size_t holder_limit_ = 0;
  bool trace_ = false;
  uint32_t trace_recheck_ = 0;
};

// The fast paths stay in line: a pool call costs about what malloc costs.
inline uint8_t* BufferPool::Take(Bucket& bucket, size_t holder_index,
                                 bool trace) {
  bucket.first_free = holder_index;
  Holder& holder = bucket.holders[holder_index];
  const int bit = __builtin_ctzll(holder.free_mask);
  holder.free_mask &= holder.free_mask - 1;
  uint8_t* buffer = holder.block.get() + size_t(bit) * bucket.size;
  if (trace) LogTaken(bucket, buffer);
  return buffer;
}

inline uint8_t* BufferPool::Alloc(uint32_t size) {
  const bool trace = TraceOn();
  if (trace) LogAlloc(size);
  const int index = BucketIndex(size);
  if (index < 0) return nullptr;
  Bucket& bucket = buckets_[index];
  const size_t count = bucket.holders.size();
  size_t i = bucket.first_free;
  while (i < count && bucket.holders[i].free_mask == 0) ++i;
  if (i == count) return AllocGrowing(bucket, trace);
  return Take(bucket, i, trace);
}

inline void BufferPool::Free(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  const bool trace = TraceOn();
  if (trace) LogFree(buffer, size);
  const int index = BucketIndex(size);
  if (index < 0) return;
  Bucket& bucket = buckets_[index];
  // The holder whose block holds the buffer: a walk over a few holders
  // costs less than a search, and live buffers sit in the first ones.
  const uint64_t span = uint64_t{kBuffersPerHolder} * bucket.size;
  const size_t count = bucket.holders.size();
  size_t holder_index = 0;
  uint64_t offset = 0;
  for (;; ++holder_index) {
    if (holder_index == count) return;  // not ours
    offset = static_cast<uint64_t>(
        reinterpret_cast<uintptr_t>(buffer) -
        reinterpret_cast<uintptr_t>(bucket.holders[holder_index].block.get()));
    if (offset < span) break;
  }
  // Exact for offsets below 64 x 1400, far under 2^32 / 1400.
  const uint64_t slot = (offset * bucket.reciprocal) >> 32;
  if (slot * bucket.size != offset) return;  // not a buffer's start
  Holder& holder = bucket.holders[holder_index];
  const uint64_t bit = uint64_t{1} << slot;
  if (holder.free_mask & bit) return;  // not handed out
  holder.free_mask |= bit;
  if (holder_index < bucket.first_free) bucket.first_free = holder_index;
  // Every bucket keeps its first two holders, even entirely free.
  if (holder.free_mask == ~uint64_t{0} && count > 2) {
    ReleaseHolder(bucket, holder_index, trace);
  }
}

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_BUFFER_POOL_H_
