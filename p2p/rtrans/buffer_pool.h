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

  static int BucketIndex(uint32_t size);
  bool TraceOn();
  bool InternalGrow(Bucket& bucket, bool trace);
  uint8_t* InternalAlloc(Bucket& bucket, bool trace);
  void ReleaseHolder(Bucket& bucket, size_t holder_index, bool trace);

  Bucket buckets_[kBucketCount];
  size_t holder_limit_ = 0;
  bool trace_ = false;
  uint32_t trace_recheck_ = 0;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_BUFFER_POOL_H_
