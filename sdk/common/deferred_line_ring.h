// The ring-only statements waiting to be formatted: each logging thread
// appends a stamped statement to a lane of its own, without a locked
// instruction, and the one thread that formats at a time takes them out of
// every lane merged by their stamps, each thread's in the order it made them.
#ifndef VELK_SDK_COMMON_DEFERRED_LINE_RING_H_
#define VELK_SDK_COMMON_DEFERRED_LINE_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/thread_id.h"
#include "sdk/common/cache_prefetch.h"
#include "sdk/common/log_hook.h"

namespace g3log {

// A statement of fixed text over integers, stamped when it was made and
// formatted when it is written.
struct DeferredStatement {
  const velk::DeferredLogSite* site;
  uint64_t stamp;  // LogStampNow()
  uint32_t thread_id;
  uint64_t values[velk::kMaxDeferredValues];
  // Made at threshold 0: its message goes to the debugger output too, when
  // it is formatted, in the order of the ring.
  bool echo;
  // One the text file would take but its budget left out: counted as such
  // when it is formatted, so its maker pays no shared count of its own.
  bool left_out_of_text;
  // Slots of its lane past its first that carry its values past the third,
  // five a slot: 0 for a statement of up to three.
  uint8_t continuations;
};
// Trivial, so that the taker's batch grows by one plain fill rather than a
// statement built at a time: with thirteen values that had doubled the
// taking's cost.
static_assert(std::is_trivially_default_constructible_v<DeferredStatement>);

// The continuations a statement of `count` values takes.
constexpr uint8_t ContinuationsFor(int count) {
  return count <= 3 ? 0 : static_cast<uint8_t>((count - 3 + 4) / 5);
}

// A statement's marks as they ride in the low bits of its site's address,
// which a site's alignment leaves free: in a lane's slot, and where a push
// passes a statement in registers.
inline constexpr uintptr_t kEchoMark = 1;
inline constexpr uintptr_t kLeftOutMark = 2;
// The statement's continuations, in two bits.
inline constexpr int kContinuationsShift = 2;
inline constexpr uintptr_t kContinuationsMark = uintptr_t{3}
                                                << kContinuationsShift;
inline constexpr uintptr_t kStatementMarks =
    kEchoMark | kLeftOutMark | kContinuationsMark;
static_assert(alignof(velk::DeferredLogSite) > kStatementMarks);
static_assert(ContinuationsFor(velk::kMaxDeferredValues) <=
              (kContinuationsMark >> kContinuationsShift));

// Bounded: a statement made while its thread's lane is full is refused, and
// its maker formats the waiting ones itself. Push from any thread; TakeInto
// from one thread at a time (the logger's ring-order lock serializes them).
class DeferredLineRing {
 public:
  // A lane's statements; a thread has one lane a ring.
  static constexpr size_t kSlots = 4096;
  // Lanes of one ring; a thread that finds none free formats its lines
  // itself, as at a full lane.
  static constexpr size_t kMaxLanes = 256;
  // Lanes given before a new thread looks for one an ended thread left.
  static constexpr size_t kLanesBeforeReuse = 32;
  // A maker asks for the slot this far ahead of the one it writes, for
  // writing: the taker has read that line since the lap before, and the
  // store would otherwise wait for it at the maker's next locked
  // instruction.
  static constexpr size_t kPrefetchAhead = 16;
  // A cut that takes every waiting line.
  static constexpr uint64_t kTakeAll = UINT64_MAX;

  DeferredLineRing();
  ~DeferredLineRing();
  DeferredLineRing(const DeferredLineRing&) = delete;
  DeferredLineRing& operator=(const DeferredLineRing&) = delete;

  // Appends `line` to the calling thread's lane; its thread_id is taken to
  // be the caller's. False when the lane is full (or no lane is left); else
  // `*waiting` is about how many lines wait in the lane, exact from half a
  // lane up: a hint for waking the taker early. Plain stores only: a caller
  // that must order the line before a later load fences itself.
  bool Push(const DeferredStatement& line, size_t* waiting) {
    size_t now = PushToKnownLane(line);
    if (now == 0) now = PushFindingLane(line);
    *waiting = now;
    return now != 0;
  }

  // Push's common case, without a call: the lines waiting in the lane with
  // `line`, as Push tells them, or 0 with the line not pushed when the
  // thread's lane is not where its pushes look first (its first line, a
  // thread at the same slot) or is full, for Push to try.
  size_t PushToKnownLane(const DeferredStatement& line) {
    Lane* lane = KnownLane();
    return lane != nullptr ? PushToLane(lane, line) : 0;
  }
  // The same for a statement of up to three values, in its fields: its
  // site's address with its marks (kEchoMark, kLeftOutMark), which a push of
  // the common case passes in registers, without a statement in memory.
  size_t PushToKnownLane(uintptr_t site_and_marks, uint64_t stamp, uint64_t a,
                         uint64_t b, uint64_t c) {
    Lane* lane = KnownLane();
    return lane != nullptr
               ? PushToLane(lane, site_and_marks, stamp, a, b, c, nullptr, 0)
               : 0;
  }
  // The same for a statement of more than three values, `values` zero past
  // its count, in `continuations` slots past its first (its marks, without
  // the continuations, in `site_and_marks`): straight from the caller's
  // values into the slots, without a statement in memory.
  size_t PushToKnownLane(uintptr_t site_and_marks, uint64_t stamp,
                         const uint64_t (&values)[velk::kMaxDeferredValues],
                         uint8_t continuations) {
    Lane* lane = KnownLane();
    return lane != nullptr
               ? PushToLane(lane,
                            site_and_marks | (uintptr_t{continuations}
                                              << kContinuationsShift),
                            stamp, values[0], values[1], values[2], values + 3,
                            continuations)
               : 0;
  }

  // Gives the calling thread its lane now rather than with its first line
  // (nothing when it has one): a lane's memory is a mapping of its own,
  // which waits for whatever mappings other threads make meanwhile.
  void GiveLaneToThisThread() {
    if (KnownLane() == nullptr) {
      LaneOfThisThread(velk::platform::CurrentThreadAddress());
    }
  }

  // Appends the waiting lines stamped before `cut` to `out`, merged by
  // their stamps, each lane's in its own order (a lane stops at its first
  // line from `cut` on). Lines a maker stamped before the cut but had not
  // finished writing wait for the next taking. The number taken.
  size_t TakeInto(std::vector<DeferredStatement>* out, uint64_t cut);

  // True while a line was pushed that is not taken.
  bool Pending() const;

 private:
  // A statement as its lane keeps it, 40 bytes: the thread is the lane's,
  // and the marks ride in the site's address, which a site's alignment
  // leaves free. A continued statement's next slots hold its values past
  // the third, five in each slot's 40 bytes.
  struct LaneSlot {
    uintptr_t site_and_marks;
    uint64_t stamp;
    uint64_t values[3];
  };
  static constexpr size_t kContinuedValues =
      sizeof(LaneSlot) / sizeof(uint64_t);
  static_assert(kContinuedValues == 5);
  // Every continuation is a whole slot of values: a statement's values past
  // its third, zero past its count, fill its continuations exactly.
  static_assert((velk::kMaxDeferredValues - 3) % kContinuedValues == 0);

  struct Lane {
    // Zeroed memory fresh from the system: the pages are touched as lines
    // reach them, not all of them when the lane is given.
    struct FreeSlots {
      void operator()(LaneSlot* memory) const { std::free(memory); }
    };
    // The maker's: the next position, stored after the slot is written.
    alignas(64) std::atomic<uint64_t> tail{0};
    uint64_t cached_head = 0;  // the maker's last look at `head`
    // On the maker's line, which a push reads anyway: beside `head`, which
    // every taking writes, it cost the next push a miss of its own.
    std::unique_ptr<LaneSlot[], FreeSlots> slots;
    // Its thread's; set under the lanes' lock before the thread's first
    // line, read by the taker past the tail that covers the line.
    std::atomic<uint32_t> thread_id{0};
    // The CurrentThreadAddress of the thread whose lane it is, 0 once that
    // thread has ended (or the process forked): a push finds its lane by its
    // thread's address, and a new thread at an ended one's address must not
    // take the ended one's lane for its own. Written under the lanes' lock.
    std::atomic<uintptr_t> owner{0};
    // The taker's: the next position to take, stored once taken.
    alignas(64) std::atomic<uint64_t> head{0};
  };
  // Threads' lanes by their address, a hint each push reads first: the
  // lane is the caller's when its owner is. A thread whose slot another
  // live thread holds keeps its lane in the slot beside, which it looks at
  // next, and finds it under the lock when both are taken.
  static constexpr int kThreadSlotBits = 9;
  static_assert((size_t{1} << kThreadSlotBits) >= 2 * kMaxLanes);
  static size_t ThreadSlot(uintptr_t thread_address) {
    // The addresses lie a stack apart, their low bits alike: the high bits
    // of the product mix them all.
    return static_cast<size_t>((thread_address * 0x9E3779B97F4A7C15u) >>
                               (64 - kThreadSlotBits));
  }

  // The calling thread's lane where its pushes look first, or null.
  Lane* KnownLane() {
    const uintptr_t self = velk::platform::CurrentThreadAddress();
    Lane* lane = by_thread_[ThreadSlot(self)].load(std::memory_order_acquire);
    if (lane == nullptr ||
        lane->owner.load(std::memory_order_relaxed) != self) {
      return nullptr;
    }
    return lane;
  }

  // The lines waiting in `lane` with `line`, or 0 when it is full.
  static size_t PushToLane(Lane* lane, const DeferredStatement& line) {
    return PushToLane(
        lane,
        reinterpret_cast<uintptr_t>(line.site) | (line.echo ? kEchoMark : 0) |
            (line.left_out_of_text ? kLeftOutMark : 0) |
            (uintptr_t{line.continuations} << kContinuationsShift),
        line.stamp, line.values[0], line.values[1], line.values[2],
        line.values + 3, line.continuations);
  }
  // The same in the first slot's fields; `rest`, the values past the third
  // (kContinuedValues for each of `continuations`), whose count is in
  // `site_and_marks` too.
  static size_t PushToLane(Lane* lane, uintptr_t site_and_marks, uint64_t stamp,
                           uint64_t a, uint64_t b, uint64_t c,
                           const uint64_t* rest, uint8_t continuations) {
    const uint64_t tail = lane->tail.load(std::memory_order_relaxed);
    const uint64_t slots = 1 + uint64_t{continuations};
    if (tail - lane->cached_head >= kSlots / 2) {
      lane->cached_head = lane->head.load(std::memory_order_acquire);
      if (tail - lane->cached_head > kSlots - slots) return 0;
    }
    velk::Prefetch(&lane->slots[(tail + kPrefetchAhead) & (kSlots - 1)],
                   velk::LineUse::kWrite);
    LaneSlot& slot = lane->slots[tail & (kSlots - 1)];
    slot.site_and_marks = site_and_marks;
    slot.stamp = stamp;
    slot.values[0] = a;
    slot.values[1] = b;
    slot.values[2] = c;
    for (uint8_t i = 0; i < continuations; ++i) {
      std::memcpy(&lane->slots[(tail + 1 + i) & (kSlots - 1)],
                  rest + i * kContinuedValues, sizeof(LaneSlot));
    }
    lane->tail.store(tail + slots, std::memory_order_release);
    return static_cast<size_t>(tail + slots - lane->cached_head);
  }
  // Push past its common case: the lane found or given first.
  size_t PushFindingLane(const DeferredStatement& line);

  // The calling thread's lane, found or given (and kept in its slot); null
  // when every lane is held. `self` is its CurrentThreadAddress.
  Lane* LaneOfThisThread(uintptr_t self);
  // Under `lanes_lock_`: a lane whose thread has ended and whose lines are
  // all taken, for the next thread; null when none is.
  Lane* LaneLeftByAnEndedThread();
  // Every ring's lanes of the calling thread, as it ends, lose their owner.
  static void ForgetEndingThread();
  // In a forked child: no lane has an owner any more.
  static void ForgetAllThreads();
  void ForgetOwner(uintptr_t thread_address);

  // Read by every push, first of all, on the line its owner reads before.
  std::unique_ptr<std::atomic<Lane*>[]> by_thread_;
  std::mutex lanes_lock_;  // Guards giving lanes and `owned_`.
  std::vector<std::unique_ptr<Lane>> owned_;
  // Lanes given so far, read by the taker without the lock: each entry is
  // set before the count that covers it.
  std::unique_ptr<std::atomic<Lane*>[]> lanes_ {
    new std::atomic<Lane*>[ kMaxLanes ]
  };
  std::atomic<size_t> lane_count_{0};
  // The taker's: each lane's run in the taking, and the merge.
  std::vector<size_t> run_ends_;
  std::vector<size_t> run_next_;
  std::vector<DeferredStatement> merged_;
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_DEFERRED_LINE_RING_H_
