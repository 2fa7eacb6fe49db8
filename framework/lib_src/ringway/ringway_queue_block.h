// One queue's block in the channel head. The sender stores dwTail with
// release order after the package bytes, the receiver stores dwHead with
// release order after it has read them, and each loads the other's index
// with acquire order: neither ever sees a partly written package or
// overwrites one still being read.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_QUEUE_BLOCK_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_QUEUE_BLOCK_H_

#include <atomic>
#include <bit>
#include <cstdint>

#include "framework/lib_src/ringway/ringway_channel.h"

class RingwayQueueBlock {
 public:
  RingwayQueueBlock(char* head, int queue)
      : block_(reinterpret_cast<uint32_t*>(head + kRingwayQueue0 +
                                           queue * kRingwayQueueBlock)),
        level_(*reinterpret_cast<uint32_t*>(head + kRingwayAlignLevel)) {}

  uint32_t size() const { return Ref(kRingwayQSize).load(Relaxed); }
  uint32_t level() const { return level_; }
  uint32_t LoadHead() const { return Ref(kRingwayQHead).load(Acquire); }
  uint32_t LoadTail() const { return Ref(kRingwayQTail).load(Acquire); }
  void StoreHead(uint32_t v) { Ref(kRingwayQHead).store(v, Release); }
  void StoreTail(uint32_t v) { Ref(kRingwayQTail).store(v, Release); }
  uint32_t seq() const { return Ref(kRingwayQSeq).load(Relaxed); }
  void set_seq(uint32_t v) { Ref(kRingwayQSeq).store(v, Relaxed); }
  // dwTail and dwSeq, which lie side by side, in one store with release
  // order: a peer that loads either word alone sees it whole, and the
  // sequence number is there no later than the tail, as when it was stored
  // just before it.
  void StoreTailAndSeq(uint32_t tail, uint32_t seq) {
    static_assert(kRingwayQSeq == kRingwayQTail + 4);
    uint64_t both = std::endian::native == std::endian::little
                        ? (tail | uint64_t{seq} << 32)
                        : (uint64_t{tail} << 32 | seq);
    std::atomic_ref<uint64_t>(
        *reinterpret_cast<uint64_t*>(block_ + kRingwayQTail / 4))
        .store(both, Release);
  }

 private:
  static constexpr auto Relaxed = std::memory_order_relaxed;
  static constexpr auto Acquire = std::memory_order_acquire;
  static constexpr auto Release = std::memory_order_release;
  std::atomic_ref<uint32_t> Ref(uint32_t offset) const {
    return std::atomic_ref<uint32_t>(block_[offset / 4]);
  }

  uint32_t* block_;
  uint32_t level_;
};

#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_QUEUE_BLOCK_H_
