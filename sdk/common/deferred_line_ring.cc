#include "sdk/common/deferred_line_ring.h"

namespace g3log {

static_assert((DeferredLineRing::kSlots & (DeferredLineRing::kSlots - 1)) == 0);

DeferredLineRing::DeferredLineRing() : slots_(new Slot[kSlots]) {
  for (size_t i = 0; i < kSlots; ++i) {
    slots_[i].turn.store(i, std::memory_order_relaxed);
  }
}

size_t DeferredLineRing::TakeInto(std::vector<DeferredStatement>* out) {
  uint64_t position = head_.load(std::memory_order_relaxed);
  size_t taken = 0;
  for (;;) {
    Slot& slot = slots_[position & (kSlots - 1)];
    if (slot.turn.load(std::memory_order_acquire) != position + 1) break;
    out->push_back(slot.line);
    slot.turn.store(position + kSlots, std::memory_order_release);
    ++position;
    ++taken;
  }
  head_.store(position, std::memory_order_seq_cst);
  return taken;
}

}  // namespace g3log
