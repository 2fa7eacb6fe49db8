// The transport's buffer pool; see buffer_pool.h.
#include "p2p/rtrans/buffer_pool.h"

#include <algorithm>

#include "sdk/common/velk_log.h"

namespace rtrans_core {
namespace {

constexpr uint64_t kAllFree = ~uint64_t{0};

}  // namespace

BufferPool::BufferPool() {
  for (uint32_t i = 0; i < kBucketCount; ++i)
    buckets_[i].size = i * kBucketStep;
}

BufferPool::~BufferPool() = default;

int BufferPool::BucketIndex(uint32_t size) {
  if (size == 0 || size > kMaxSize) return -1;
  uint32_t index = (size - 1) / kBucketStep + 1;
  return index < kBucketCount ? static_cast<int>(index) : -1;
}

uint8_t* BufferPool::Alloc(uint32_t size) {
  VELK_LOGF_TRACE("[RTRANSV1]BufferPool::Alloc, size=%u", size);
  int index = BucketIndex(size);
  if (index < 0) return nullptr;
  return InternalAlloc(buckets_[index]);
}

bool BufferPool::InternalGrow(Bucket& bucket) {
  if (bucket.size == 0) return false;
  if (holder_limit_ != 0 && bucket.holders.size() >= holder_limit_) {
    return false;
  }
  auto holder = std::make_unique<Holder>();
  holder->block.reset(new uint8_t[size_t{kBuffersPerHolder} * bucket.size]);
  holder->free_mask = kAllFree;
  holder->free_buffer_count = kBuffersPerHolder;
  VELK_LOGF_TRACE("[RTRANSV1]BufferPool::InternalGrow, bucket(%u), holder=0x%p",
                  bucket.size, static_cast<void*>(holder.get()));
  auto at = std::upper_bound(
      bucket.holders.begin(), bucket.holders.end(), holder->block.get(),
      [](const uint8_t* block, const std::unique_ptr<Holder>& h) {
        return block < h->block.get();
      });
  bucket.holders.insert(at, std::move(holder));
  return true;
}

uint8_t* BufferPool::InternalAlloc(Bucket& bucket) {
  auto with_free = std::find_if(
      bucket.holders.begin(), bucket.holders.end(),
      [](const std::unique_ptr<Holder>& h) { return h->free_mask != 0; });
  if (with_free == bucket.holders.end()) {
    if (!InternalGrow(bucket)) return nullptr;
    with_free = std::find_if(
        bucket.holders.begin(), bucket.holders.end(),
        [](const std::unique_ptr<Holder>& h) { return h->free_mask != 0; });
    if (with_free == bucket.holders.end()) {
      VELK_LOGF_TRACE(
          "[RTRANSV1]BufferPool::InternalAlloc frees.size abnormal, "
          "bucket(%u)",
          bucket.size);
      return nullptr;
    }
  }
  Holder& holder = **with_free;
  int bit = __builtin_ctzll(holder.free_mask);
  holder.free_mask &= holder.free_mask - 1;
  if (holder.free_buffer_count > 0) --holder.free_buffer_count;
  ++bucket.outstanding;
  uint8_t* buffer = holder.block.get() + size_t(bit) * bucket.size;
  VELK_LOGF_TRACE(
      "[RTRANSV1]BufferPool::InternalAlloc, bucket(%u), buffer=0x%p",
      bucket.size, static_cast<void*>(buffer));
  return buffer;
}

void BufferPool::Free(uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  VELK_LOGF_TRACE("[RTRANSV1]BufferPool::Free, buffer=0x%p, size=%u",
                  static_cast<void*>(buffer), size);
  int index = BucketIndex(size);
  if (index < 0) return;
  Bucket& bucket = buckets_[index];
  // The holder whose block starts at or below the buffer.
  auto after =
      std::upper_bound(bucket.holders.begin(), bucket.holders.end(), buffer,
                       [](const uint8_t* b, const std::unique_ptr<Holder>& h) {
                         return b < h->block.get();
                       });
  if (after == bucket.holders.begin()) return;
  size_t holder_index = static_cast<size_t>(after - bucket.holders.begin()) - 1;
  Holder& holder = *bucket.holders[holder_index];
  size_t offset = static_cast<size_t>(buffer - holder.block.get());
  if (offset >= size_t{kBuffersPerHolder} * bucket.size ||
      offset % bucket.size != 0) {
    return;
  }
  uint64_t bit = uint64_t{1} << (offset / bucket.size);
  if (holder.free_mask & bit) return;  // not handed out
  holder.free_mask |= bit;
  --bucket.outstanding;
  FreeToHolder(bucket, holder_index);
}

void BufferPool::FreeToHolder(Bucket& bucket, size_t holder_index) {
  Holder& holder = *bucket.holders[holder_index];
  ++holder.free_buffer_count;
  if (holder.free_buffer_count < kBuffersPerHolder) return;
  // Every bucket keeps its first two holders, even entirely free.
  if (bucket.holders.size() <= 2) return;
  VELK_LOGF_TRACE(
      "[RTRANSV1]BufferPool::FreeToHolder, free_buffer_count=%u, bucket(%u), "
      "holder=0x%p",
      kBuffersPerHolder, bucket.size, static_cast<void*>(&holder));
  bucket.holders.erase(bucket.holders.begin() +
                       static_cast<std::ptrdiff_t>(holder_index));
}

size_t BufferPool::HolderCount(uint32_t size) const {
  int index = BucketIndex(size);
  return index < 0 ? 0 : buckets_[index].holders.size();
}

size_t BufferPool::OutstandingCount() const {
  size_t count = 0;
  for (const Bucket& bucket : buckets_) count += bucket.outstanding;
  return count;
}

}  // namespace rtrans_core
