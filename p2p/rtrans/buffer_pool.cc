// The transport's buffer pool; see buffer_pool.h.
#include "p2p/rtrans/buffer_pool.h"

#include <algorithm>

#include "sdk/common/velk_log.h"

namespace rtrans_core {
namespace {

constexpr uint64_t kAllFree = ~uint64_t{0};

constexpr uint32_t kTraceRecheckCalls = 256;

}  // namespace

// The pool sits under every packet and answers faster than a call into the
// logger: whether tracing is on is asked once in 256 calls, so its lines
// start at most that many calls after tracing is switched on.
bool BufferPool::TraceOn() {
  if (trace_recheck_ == 0) {
    trace_ = g3log::logger::Instance()->IsEnabled(velk::kLogTrace);
    trace_recheck_ = kTraceRecheckCalls;
  }
  --trace_recheck_;
  return trace_;
}

namespace {}  // namespace

BufferPool::BufferPool() {
  for (uint32_t i = 1; i < kBucketCount; ++i) {
    buckets_[i].size = i * kBucketStep;
    buckets_[i].reciprocal =
        ((uint64_t{1} << 32) + buckets_[i].size - 1) / buckets_[i].size;
  }
}

BufferPool::~BufferPool() = default;

int BufferPool::BucketIndex(uint32_t size) {
  if (size == 0 || size > kMaxSize) return -1;
  uint32_t index = (size - 1) / kBucketStep + 1;
  return index < kBucketCount ? static_cast<int>(index) : -1;
}

uint8_t* BufferPool::Alloc(uint32_t size) {
  const bool trace = TraceOn();
  if (trace) VELK_LOGF_TRACE("[RTRANSV1]BufferPool::Alloc, size=%u", size);
  int index = BucketIndex(size);
  if (index < 0) return nullptr;
  return InternalAlloc(buckets_[index], trace);
}

bool BufferPool::InternalGrow(Bucket& bucket, bool trace) {
  if (bucket.size == 0) return false;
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
  size_t position = static_cast<size_t>(at - bucket.holders.begin());
  bucket.holders.insert(at, std::move(holder));
  bucket.first_free = std::min(bucket.first_free, position);
  return true;
}

uint8_t* BufferPool::InternalAlloc(Bucket& bucket, bool trace) {
  size_t i = bucket.first_free;
  while (i < bucket.holders.size() && bucket.holders[i].free_mask == 0) ++i;
  if (i == bucket.holders.size()) {
    bucket.first_free = i;
    if (!InternalGrow(bucket, trace)) return nullptr;
    i = bucket.first_free;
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
  }
  bucket.first_free = i;
  Holder& holder = bucket.holders[i];
  int bit = __builtin_ctzll(holder.free_mask);
  holder.free_mask &= holder.free_mask - 1;
  uint8_t* buffer = holder.block.get() + size_t(bit) * bucket.size;
  if (trace) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]BufferPool::InternalAlloc, bucket(%u), buffer=0x%p",
        bucket.size, static_cast<void*>(buffer));
  }
  return buffer;
}

void BufferPool::Free(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  const bool trace = TraceOn();
  if (trace) {
    VELK_LOGF_TRACE("[RTRANSV1]BufferPool::Free, buffer=0x%p, size=%u",
                    static_cast<void*>(buffer), size);
  }
  int index = BucketIndex(size);
  if (index < 0) return;
  Bucket& bucket = buckets_[index];
  // The holder whose block holds the buffer: a walk over a few holders
  // costs less than a search, and live buffers sit in the first ones.
  const uint64_t span = uint64_t{kBuffersPerHolder} * bucket.size;
  size_t holder_index = 0;
  uint64_t offset = 0;
  for (;; ++holder_index) {
    if (holder_index == bucket.holders.size()) return;  // not ours
    offset = static_cast<uint64_t>(
        reinterpret_cast<uintptr_t>(buffer) -
        reinterpret_cast<uintptr_t>(bucket.holders[holder_index].block.get()));
    if (offset < span) break;
  }
  Holder& holder = bucket.holders[holder_index];
  // Exact for offsets below 64 x 1400, far under 2^32 / 1400.
  const uint64_t slot = (offset * bucket.reciprocal) >> 32;
  if (slot * bucket.size != offset) return;  // not a buffer's start
  uint64_t bit = uint64_t{1} << slot;
  if (holder.free_mask & bit) return;  // not handed out
  holder.free_mask |= bit;
  bucket.first_free = std::min(bucket.first_free, holder_index);
  // Every bucket keeps its first two holders, even entirely free.
  if (holder.free_mask == kAllFree && bucket.holders.size() > 2) {
    ReleaseHolder(bucket, holder_index, trace);
  }
}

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
      count += kBuffersPerHolder - __builtin_popcountll(holder.free_mask);
    }
  }
  return count;
}

}  // namespace rtrans_core
