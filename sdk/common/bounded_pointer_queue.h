// A fixed number of pointers handed between threads without a lock: any
// thread pushes, any thread pops, and each side costs one compare-and-swap.
// Made for free lists whose owner falls back to the heap when it is full or
// empty, so neither side ever waits for the other.
#ifndef VELK_SDK_COMMON_BOUNDED_POINTER_QUEUE_H_
#define VELK_SDK_COMMON_BOUNDED_POINTER_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velk {

// First in, first out. Holds the pointers, never what they point to.
// Trivially destructible and built at compile time, so a queue at namespace
// scope is usable before the statics are made and after they are destroyed.
template <class T, size_t kSlots>
class BoundedPointerQueue {
  static_assert(kSlots >= 2 && (kSlots & (kSlots - 1)) == 0,
                "a power of two, so a position finds its slot with a mask");

 public:
  constexpr BoundedPointerQueue() = default;
  BoundedPointerQueue(const BoundedPointerQueue&) = delete;
  BoundedPointerQueue& operator=(const BoundedPointerQueue&) = delete;

  // False when every slot holds a pointer not popped yet.
  bool TryPush(T* item) {
    uint64_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position & kMask];
      const int64_t ahead = Lap(slot, position);
      if (ahead == 0) {
        if (tail_.compare_exchange_weak(position, position + 1,
                                        std::memory_order_relaxed,
                                        std::memory_order_relaxed)) {
          slot.item = item;
          slot.turn.store(Turn(position, 1), std::memory_order_release);
          return true;
        }
      } else if (ahead < 0) {
        return false;  // the slot's last pointer is not popped yet: full
      } else {
        position = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // How many pointers wait, exact while no thread pushes or pops; under way,
  // a push counts once its slot is claimed and a pop once it claimed one.
  size_t ApproxSize() const {
    // The head first: read after the tail it could have passed it.
    const uint64_t head = head_.load(std::memory_order_acquire);
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    return tail > head ? static_cast<size_t>(tail - head) : 0;
  }

  // Null when nothing waits, or the one pointer next in line is still being
  // pushed.
  T* TryPop() {
    uint64_t position = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position & kMask];
      const int64_t ahead = Lap(slot, position) - 1;  // pushed: one past
      if (ahead == 0) {
        if (head_.compare_exchange_weak(position, position + 1,
                                        std::memory_order_relaxed,
                                        std::memory_order_relaxed)) {
          T* item = slot.item;
          slot.turn.store(Turn(position, kSlots), std::memory_order_release);
          return item;
        }
      } else if (ahead < 0) {
        return nullptr;
      } else {
        position = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  static constexpr uint64_t kMask = kSlots - 1;

  // A slot's turn counts from its own index, so that all zero (the state at
  // start) means "free for the push at its first position": the push at
  // position p finds turn p - index, writes p + 1 - index for the pop, and
  // the pop leaves p + kSlots - index for the push a lap later.
  struct Slot {
    std::atomic<uint64_t> turn{0};
    T* item = nullptr;
  };

  static uint64_t Turn(uint64_t position, uint64_t step) {
    return position + step - (position & kMask);
  }
  // How far the slot's turn is past `position`'s own.
  static int64_t Lap(const Slot& slot, uint64_t position) {
    return static_cast<int64_t>(slot.turn.load(std::memory_order_acquire) -
                                (position - (position & kMask)));
  }

  Slot slots_[kSlots];
  // Apart, so that pushing and popping threads do not share a line.
  alignas(64) std::atomic<uint64_t> tail_{0};  // the next position to push
  alignas(64) std::atomic<uint64_t> head_{0};  // the next position to pop
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_BOUNDED_POINTER_QUEUE_H_
