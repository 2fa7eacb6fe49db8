// The transport's buffer pool's slow paths and trace lines; see
// buffer_pool.h.
#include "p2p/rtrans/buffer_pool.h"

#include <algorithm>

#include "sdk/common/velk_log.h"

namespace rtrans_core {
namespace {

// Grows and shrinks a pool of equal-sized buffers, kept in buckets by size. Each holder owns one
// block and a 64-bit mask in which a set bit marks a free buffer. Holders stay sorted by block
// address, and first_free is a hint that must never lie above the first holder with a free buffer.
// AllocGrowing adds a holder through InternalGrow and takes a buffer from it, while ReleaseHolder
// gives a whole block back.
constexpr uint64_t kAllFree = ~uint64_t{0};
constexpr uint32_t kTraceRecheckCalls = 256;

}  // namespace

BufferPool::BufferPool() {
  for (uint32_t i = 1; i < kBucketCount; ++i) {
    buckets_[i].size = i * kBucketStep;
    // This is 2^32 / size rounded up, so that (offset x reciprocal) >> 32 replaces a division. For
    // size 48 it is 89478486, and offset 96 gives 2; rounded down it would give 1.
    buckets_[i].reciprocal =
        ((uint64_t{1} << 32) + buckets_[i].size - 1) / buckets_[i].size;
  }
}

BufferPool::~BufferPool() = default;

// The logger's answer is cached in trace_, so a changed log level shows there only after the next
// refresh.
void BufferPool::RefreshTrace() {
  trace_ = g3log::logger::Instance()->IsEnabled(velk::kLogTrace);
  trace_recheck_ = kTraceRecheckCalls;
}

// Every packet takes and frees a buffer: the lines are stamped now and
// formatted on the logger's writer, off the sending or reading thread.
void BufferPool::LogAlloc(uint32_t size) const {
  VELK_LOGFD_TRACE("[RTRANSV1]BufferPool::Alloc, size=%u", size);
}

void BufferPool::LogTaken(const Bucket& bucket, const uint8_t* buffer) const {
  VELK_LOGFD_TRACE(
      "[RTRANSV1]BufferPool::InternalAlloc, bucket(%u), buffer=0x%p",
      bucket.size, static_cast<const void*>(buffer));
}

void BufferPool::LogFree(const uint8_t* buffer, uint32_t size) const {
  VELK_LOGFD_TRACE("[RTRANSV1]BufferPool::Free, buffer=0x%p, size=%u",
                   static_cast<const void*>(buffer), size);
}

bool BufferPool::InternalGrow(Bucket& bucket, bool trace) {
  if (bucket.size == 0) return false;
  // A limit of 0 means no limit; otherwise it applies to each bucket separately.
  if (holder_limit_ != 0 && bucket.holders.size() >= holder_limit_) {
    return false;
  }
  Holder holder;
  holder.block.reset(new uint8_t[size_t{kBuffersPerHolder} * bucket.size]);
  holder.free_mask = kAllFree;
  if (trace) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]BufferPool::InternalGrow, bucket(%u), holder=0x%p",
        bucket.size, static_cast<void*>(holder.block.get()));
  }
  auto at = std::upper_bound(bucket.holders.begin(), bucket.holders.end(),
                             holder.block.get(),
                             [](const uint8_t* block, const Holder& h) {
                               return block < h.block.get();
                             });
  // The position is taken before the insert, which may move the vector's storage and invalidate
  // the iterator.
  size_t position = static_cast<size_t>(at - bucket.holders.begin());
  bucket.holders.insert(at, std::move(holder));
  // The new holder may land below the hint, which then has to come down to it; a lower hint stays
  // as it is.
  bucket.first_free = std::min(bucket.first_free, position);
  return true;
}

uint8_t* BufferPool::AllocGrowing(Bucket& bucket, bool trace) {
  // This is right only when each holder of the bucket is full. With three full holders the hint
  // becomes 3, and a new block sorted to position 1 lowers it to 1. If growing fails, the hint
  // stays past the end.
  bucket.first_free = bucket.holders.size();
  if (!InternalGrow(bucket, trace)) return nullptr;
  size_t i = bucket.first_free;
  while (i < bucket.holders.size() && bucket.holders[i].free_mask == 0) ++i;
  if (i == bucket.holders.size()) {
    if (trace) {
      VELK_LOGF_TRACE(
          "[RTRANSV1]BufferPool::InternalAlloc frees.size abnormal, "
          "bucket(%u)",
          bucket.size);
    }
    return nullptr;
  }
  return Take(bucket, i, trace);
}

// The erase frees the block, so none of its buffers may still be in use, and the trace line has to
// read the pointer first. Indices above holder_index are stale afterwards.
void BufferPool::ReleaseHolder(Bucket& bucket, size_t holder_index,
                               bool trace) {
  if (trace) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]BufferPool::FreeToHolder, free_buffer_count=%u, "
        "bucket(%u), holder=0x%p",
        kBuffersPerHolder, bucket.size,
        static_cast<void*>(bucket.holders[holder_index].block.get()));
  }
  bucket.holders.erase(bucket.holders.begin() +
                       static_cast<std::ptrdiff_t>(holder_index));
  // Holders above it moved down one place; the hint stays at or below the
  // first holder with a free buffer.
  bucket.first_free = std::min(bucket.first_free, holder_index);
}

size_t BufferPool::HolderCount(uint32_t size) const {
  int index = BucketIndex(size);
  return index < 0 ? 0 : buckets_[index].holders.size();
}

size_t BufferPool::OutstandingCount() const {
  size_t count = 0;
  for (const Bucket& bucket : buckets_) {
    for (const Holder& holder : bucket.holders) {
      // Subtracting the free bits gives the buffers in use, which relies on kBuffersPerHolder
      // matching the mask's 64 bits. A holder with 60 bits set adds 4.
      count += kBuffersPerHolder - __builtin_popcountll(holder.free_mask);
    }
  }
  return count;
}

}  // namespace rtrans_core
