// The ring of ring-only statements waiting to be formatted: any logging
// thread appends a stamped statement without a lock, and the one thread that
// formats at a time takes them out in the order they were appended.
#ifndef VELK_SDK_COMMON_DEFERRED_LINE_RING_H_
#define VELK_SDK_COMMON_DEFERRED_LINE_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sdk/common/log_hook.h"

namespace g3log {

// A statement of fixed text over integers, stamped when it was made and
// formatted when it is written.
struct DeferredStatement {
  const velk::DeferredLogSite* site;
  uint64_t stamp;  // LogStampNow()
  uint32_t thread_id;
  uint64_t values[3];
  // Made at threshold 0: its message goes to the debugger output too, when
  // it is formatted, in the order of the ring.
  bool echo = false;
  // One the text file would take but its budget left out: counted as such
  // when it is formatted, so its maker pays no shared count of its own.
  bool left_out_of_text = false;
};

// Bounded: a statement made while it is full is refused, and its maker
// formats the waiting ones itself. Push from any thread; TakeInto from one
// thread at a time (the logger's ring-order lock serializes them).
class DeferredLineRing {
 public:
  static constexpr size_t kSlots = 4096;

  DeferredLineRing();
  DeferredLineRing(const DeferredLineRing&) = delete;
  DeferredLineRing& operator=(const DeferredLineRing&) = delete;

  // False when every slot waits to be taken.
  bool Push(const DeferredStatement& line) {
    uint64_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
      const size_t index = position & (kSlots - 1);
      Slot& slot = slots_[index];
      const uint64_t turn = LoadTurn(slot, index, std::memory_order_acquire);
      if (turn == position) {
        // Sequentially consistent, so that a writer thread going idle
        // either sees this line pending or is seen idle by its maker.
        if (tail_.compare_exchange_weak(position, position + 1,
                                        std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
          slot.line = line;
          StoreTurn(slot, index, position + 1, std::memory_order_release);
          return true;
        }
      } else if (turn < position) {
        return false;  // the slot's last line is not taken yet: full
      } else {
        position = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // Appends the waiting lines to `out` in the order they were pushed, up to
  // the first one whose maker is still writing it. The number taken.
  size_t TakeInto(std::vector<DeferredStatement>* out);

  // About how many lines wait (more while a taking is under way): a hint for
  // waking the taker early.
  size_t Waiting() const {
    return static_cast<size_t>(tail_.load(std::memory_order_relaxed) -
                               head_.load(std::memory_order_relaxed));
  }

  // True while a line was pushed (or is being pushed) that is not taken.
  bool Pending() const {
    return tail_.load(std::memory_order_seq_cst) !=
           head_.load(std::memory_order_seq_cst);
  }

 private:
  // A slot's turn is its position for its next maker, that plus 1 once the
  // line is written for the taker, and the position a lap later once taken.
  // It is kept less the slot's index, so that memory fresh from the system,
  // all zeros, holds every slot's first turn: the ring's pages are then
  // touched as lines reach them, not all of them when the logger is made.
  struct alignas(64) Slot {
    uint64_t turn_less_index;  // atomic, through std::atomic_ref
    DeferredStatement line;
  };
  static uint64_t LoadTurn(Slot& slot, size_t index, std::memory_order order) {
    return std::atomic_ref<uint64_t>(slot.turn_less_index).load(order) + index;
  }
  static void StoreTurn(Slot& slot, size_t index, uint64_t turn,
                        std::memory_order order) {
    std::atomic_ref<uint64_t>(slot.turn_less_index).store(turn - index, order);
  }

  struct FreeSlots {
    void operator()(void* memory) const { std::free(memory); }
  };
  std::unique_ptr<void, FreeSlots> memory_;
  Slot* slots_ = nullptr;
  alignas(64) std::atomic<uint64_t> tail_{0};  // the next position to claim
  alignas(64) std::atomic<uint64_t> head_{0};  // the next one to take
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_DEFERRED_LINE_RING_H_
