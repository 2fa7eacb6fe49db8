#include "sdk/common/deferred_line_ring.h"

#include <new>
#include <type_traits>

namespace g3log {

static_assert((DeferredLineRing::kSlots & (DeferredLineRing::kSlots - 1)) == 0);

static_assert(std::is_trivially_copyable_v<DeferredStatement>);

DeferredLineRing::DeferredLineRing() {
  // Zeroed, and a line's worth more to align the slots: an allocation this
  // size comes as pages mapped on first touch, so calloc clears nothing.
  const size_t bytes = kSlots * sizeof(Slot) + alignof(Slot);
  memory_.reset(std::calloc(1, bytes));
  if (memory_ == nullptr) throw std::bad_alloc();
  void* aligned = memory_.get();
  size_t space = bytes;
  slots_ = static_cast<Slot*>(
      std::align(alignof(Slot), kSlots * sizeof(Slot), aligned, space));
}

size_t DeferredLineRing::TakeInto(std::vector<DeferredStatement>* out) {
  uint64_t position = head_.load(std::memory_order_relaxed);
  size_t taken = 0;
  for (;;) {
    const size_t index = position & (kSlots - 1);
    Slot& slot = slots_[index];
    if (LoadTurn(slot, index, std::memory_order_acquire) != position + 1) {
      break;
    }
    out->push_back(slot.line);
    StoreTurn(slot, index, position + kSlots, std::memory_order_release);
    ++position;
    ++taken;
  }
  head_.store(position, std::memory_order_seq_cst);
  return taken;
}

}  // namespace g3log
