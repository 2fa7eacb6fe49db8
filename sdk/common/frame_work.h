// What the game thread's frame pass has to do, in one word of its own cache
// line: a component marks its kind when work for the pass arrives (on any
// thread), and the pass asks this word before touching the component. An
// idle pass then reads this line instead of each component's lock and state,
// all of them cold a millisecond after the last pass.
#ifndef VELK_SDK_COMMON_FRAME_WORK_H_
#define VELK_SDK_COMMON_FRAME_WORK_H_

#include <atomic>
#include <cstdint>

namespace velk::frame_work {

enum Kind : uint32_t {
  kMainThreadCallbacks = 1u << 0,  // results posted to the game thread
  kPipePackages = 1u << 1,         // packages received on a pipe
  kGameServers = 1u << 2,          // a game server was registered: stays
  kPurchaseOrders = 1u << 3,       // purchase orders open
  kDlcRequests = 1u << 4,          // DLC requests awaiting their answer
  kVoiceReplies = 1u << 5,         // voice requests awaiting their reply
  kServerHeartbeat = 1u << 6,      // the game-server heartbeat set up: stays
  kTextInput = 1u << 7,            // soft keyboard or candidate list shown
  kEvents = 1u << 8,               // events or call results to deliver
};

struct alignas(64) Word {
  // Every kind but kEvents.
  std::atomic<uint32_t> pending{0};
  // kEvents (0 or 1): the callback manager sets and clears it only under its
  // lock, so a plain store does, where a read-modify-write on `pending`
  // cost the first event after every pass a locked instruction.
  std::atomic<uint32_t> events{0};
  // No timed step is due before this frame time (ms). It may be earlier
  // than the earliest DueTime, never later: every DueTime lowers it when
  // made or set, and only the pass raises it, when it has read them all.
  std::atomic<uint64_t> earliest_due_ms{0};
};

inline Word& TheWord() {
  static Word word;
  return word;
}

// After the work is where the pass will find it (queued, under the
// component's own lock). Always a read-modify-write: against the pass's
// clear-then-look, a plain look here first could let both sides miss the
// other's write.
inline void Mark(Kind kind) {
  if (kind == kEvents) {
    TheWord().events.exchange(1, std::memory_order_acq_rel);
    return;
  }
  TheWord().pending.fetch_or(kind, std::memory_order_acq_rel);
}

// Mark of kEvents, for work queued under the callback manager's lock, which
// the pass takes after its Take, or left in its inbox, which the pass looks
// at after its Take: a plain store, and none while the mark is still set. No
// mark is lost: a clear by a pass that held the lock before is seen through
// the lock, and one made as an event comes into the inbox is settled by the
// fences on both sides; a frame's Take is a read-modify-write followed by
// the pass, which finds the work.
inline void MarkUnderPassLock(Kind kind) {
  static_cast<void>(kind);  // only kEvents is marked under the pass's lock
  std::atomic<uint32_t>& events = TheWord().events;
  if (events.load(std::memory_order_acquire) == 0) {
    events.store(1, std::memory_order_release);
  }
}

// The other half of MarkUnderPassLock: the pass, still holding the
// manager's lock, clears the mark once it leaves no work, so a frame asks
// Has instead of Take, and a frame that drains by calling again while each
// call leaves work writes nothing on this line. No mark is lost: work that
// comes later waits for the lock and marks again, or waits in the inbox,
// which the pass looks at after its clear.
inline void ClearUnderPassLock(Kind kind) {
  static_cast<void>(kind);  // only kEvents is cleared under the pass's lock
  std::atomic<uint32_t>& events = TheWord().events;
  if (events.load(std::memory_order_acquire) != 0) {
    events.store(0, std::memory_order_release);
  }
}

// True (and the mark cleared) when work of this kind was marked. The caller
// then does all the work that is there: what arrives after the clear marks
// again for the next pass.
inline bool Take(Kind kind) {
  if (kind == kEvents) {
    std::atomic<uint32_t>& events = TheWord().events;
    return events.load(std::memory_order_acquire) != 0 &&
           events.exchange(0, std::memory_order_acq_rel) != 0;
  }
  std::atomic<uint32_t>& pending = TheWord().pending;
  if ((pending.load(std::memory_order_acquire) & kind) == 0) return false;
  pending.fetch_and(~static_cast<uint32_t>(kind), std::memory_order_acq_rel);
  return true;
}

// True while the kind is marked; the mark stays.
inline bool Has(Kind kind) {
  if (kind == kEvents) {
    return TheWord().events.load(std::memory_order_acquire) != 0;
  }
  return (TheWord().pending.load(std::memory_order_acquire) & kind) != 0;
}

// Every kind marked now, kEvents among them.
inline uint32_t Marked() {
  const Word& word = TheWord();
  return word.pending.load(std::memory_order_acquire) |
         (word.events.load(std::memory_order_acquire) != 0 ? kEvents : 0u);
}

// Lowers the earliest due time to `ms` when it is later. Sequentially
// consistent with the DueTime store before it and with the pass's reset
// before its reads: a time set while the pass gathers the times is either
// read by the pass or lowers the word after the reset.
inline void LowerEarliestDue(uint64_t ms) {
  std::atomic<uint64_t>& earliest = TheWord().earliest_due_ms;
  uint64_t seen = earliest.load(std::memory_order_seq_cst);
  while (ms < seen &&
         !earliest.compare_exchange_weak(seen, ms, std::memory_order_seq_cst)) {
  }
}

// The pass's first step in gathering the due times anew: later, then
// lowered by each time it reads (and by any set meanwhile).
inline void ResetEarliestDue() {
  TheWord().earliest_due_ms.store(UINT64_MAX, std::memory_order_seq_cst);
}

// True when no step is due at `now_ms`, as far as the word knows.
inline bool NoneDueAt(uint64_t now_ms) {
  return now_ms < TheWord().earliest_due_ms.load(std::memory_order_acquire);
}

// The frame time from which a timed step's update may have work, for the
// steps that wake by the clock rather than by something arriving: the
// component publishes it whenever what decides it changes, under its own
// lock, and the pass reads it without that lock. Before the first update it
// is 0, so that update runs.
class DueTime {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  // Due at once, which the pass learns from the earliest due time.
  DueTime() { LowerEarliestDue(0); }
  DueTime(const DueTime&) = delete;
  DueTime& operator=(const DueTime&) = delete;

  bool IsDue(uint64_t now_ms) const {
    return now_ms >= due_ms_.load(std::memory_order_acquire);
  }
  // Stores `ms` (kNever: only a later Set wakes the step, 0: the next pass).
  void Set(uint64_t ms) {
    due_ms_.store(ms, std::memory_order_seq_cst);
    LowerEarliestDue(ms);
  }
  // For the pass gathering the times: sequentially consistent with its
  // reset.
  uint64_t ms() const { return due_ms_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<uint64_t> due_ms_{0};
};

}  // namespace velk::frame_work

#endif  // VELK_SDK_COMMON_FRAME_WORK_H_
