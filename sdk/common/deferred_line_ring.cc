#include "sdk/common/deferred_line_ring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/thread_id.h"

namespace g3log {

static_assert((DeferredLineRing::kSlots & (DeferredLineRing::kSlots - 1)) == 0);

static_assert(std::is_trivially_copyable_v<DeferredStatement>);

namespace {

// Every ring of the process, for the ends of threads and forks, which
// clear the owners of their lanes. Never destroyed: threads end until the
// process does.
std::mutex& RingsLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::vector<DeferredLineRing*>& Rings() {
  static std::vector<DeferredLineRing*>* const rings =
      new std::vector<DeferredLineRing*>;
  return *rings;
}

}  // namespace

DeferredLineRing::DeferredLineRing()
    : by_thread_(new std::atomic<Lane*>[size_t{1} << kThreadSlotBits]) {
  for (size_t i = 0; i < (size_t{1} << kThreadSlotBits); ++i) {
    by_thread_[i].store(nullptr, std::memory_order_relaxed);
  }
  for (size_t i = 0; i < kMaxLanes; ++i) {
    lanes_[i].store(nullptr, std::memory_order_relaxed);
  }
  // The fork's lock of the rings keeps their list whole in the child.
  static const bool around_fork = velk::platform::RunAroundFork(
      [] { RingsLock().lock(); }, [] { RingsLock().unlock(); },
      [] {
        ForgetAllThreads();
        RingsLock().unlock();
      });
  (void)around_fork;
  std::lock_guard<std::mutex> hold(RingsLock());
  Rings().push_back(this);
}

DeferredLineRing::~DeferredLineRing() {
  std::lock_guard<std::mutex> hold(RingsLock());
  std::vector<DeferredLineRing*>& rings = Rings();
  rings.erase(std::find(rings.begin(), rings.end(), this));
}

void DeferredLineRing::ForgetEndingThread() {
  const uintptr_t self = velk::platform::CurrentThreadAddress();
  std::lock_guard<std::mutex> hold(RingsLock());
  for (DeferredLineRing* ring : Rings()) ring->ForgetOwner(self);
}

void DeferredLineRing::ForgetOwner(uintptr_t thread_address) {
  std::lock_guard<std::mutex> hold(lanes_lock_);
  for (const std::unique_ptr<Lane>& lane : owned_) {
    if (lane->owner.load(std::memory_order_relaxed) == thread_address) {
      lane->owner.store(0, std::memory_order_relaxed);
    }
  }
}

// The only thread left holds the rings' lock since before the fork; a lane
// lock another thread held then stays held, so the lanes are read from
// their published list, as the taker reads them.
void DeferredLineRing::ForgetAllThreads() {
  for (DeferredLineRing* ring : Rings()) {
    const size_t lanes = ring->lane_count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < lanes; ++i) {
      ring->lanes_[i]
          .load(std::memory_order_relaxed)
          ->owner.store(0, std::memory_order_relaxed);
    }
  }
}

// A thread keeps no record of its lanes that would need its end: a
// thread-local object with a destructor registers it through the dynamic
// loader's lock, which a library being loaded holds for milliseconds (the
// task pool's workers log their first lines while libcurl loads at
// start-up). A lane is known by its thread's id instead, and serves the next
// thread once that thread has ended and its lines are taken; the thread's
// end, told without that lock, only clears the owner its pushes look for.
DeferredLineRing::Lane* DeferredLineRing::LaneOfThisThread(uintptr_t self) {
  const size_t slot = ThreadSlot(self);
  if (Lane* beside = by_thread_[slot ^ 1].load(std::memory_order_acquire);
      beside != nullptr &&
      beside->owner.load(std::memory_order_relaxed) == self) {
    return beside;
  }
  // Outside the lock: its first call on a thread reaches the thread-local
  // state through the loader.
  const uint32_t thread_id = velk::platform::CurrentThreadId();
  // Without its end told, a lane cannot be found by the thread's address:
  // a later thread at the same address would take it for its own.
  const bool end_told =
      velk::platform::RunAtThreadEnd(&DeferredLineRing::ForgetEndingThread);
  // A new lane's memory is a mapping of its own, which waits for the
  // process's other mappings (a library being loaded): it is made outside
  // the lock, and dropped when a look under the lock finds a lane after all.
  std::unique_ptr<Lane> made;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lanes_lock_);
      Lane* lane = nullptr;
      // The thread's own, also one left by an ended thread whose id it got.
      for (const std::unique_ptr<Lane>& candidate : owned_) {
        if (candidate->thread_id.load(std::memory_order_relaxed) == thread_id) {
          lane = candidate.get();
        }
      }
      if (lane == nullptr && owned_.size() >= kLanesBeforeReuse) {
        lane = LaneLeftByAnEndedThread();
      }
      const size_t count = owned_.size();
      if (lane == nullptr && count == kMaxLanes) return nullptr;
      if (lane == nullptr && made != nullptr) {
        lane = made.get();
        owned_.push_back(std::move(made));
        lanes_[count].store(lane, std::memory_order_relaxed);
        lane_count_.store(count + 1, std::memory_order_release);
      }
      if (lane != nullptr) {
        if (lane->thread_id.load(std::memory_order_relaxed) != thread_id) {
          lane->thread_id.store(thread_id, std::memory_order_relaxed);
          lane->cached_head = lane->head.load(std::memory_order_acquire);
        }
        if (end_told) {
          lane->owner.store(self, std::memory_order_relaxed);
          // The slot beside when another live thread's lane holds this one.
          const Lane* held = by_thread_[slot].load(std::memory_order_relaxed);
          const bool taken = held != nullptr && held != lane &&
                             held->owner.load(std::memory_order_relaxed) != 0;
          by_thread_[taken ? slot ^ 1 : slot].store(lane,
                                                    std::memory_order_release);
        }
        return lane;
      }
    }
    made = std::make_unique<Lane>();
    made->slots.reset(
        static_cast<LaneSlot*>(std::calloc(kSlots, sizeof(LaneSlot))));
    if (made->slots == nullptr) throw std::bad_alloc();
  }
}

size_t DeferredLineRing::PushFindingLane(const DeferredStatement& line) {
  Lane* lane = LaneOfThisThread(velk::platform::CurrentThreadAddress());
  return lane != nullptr ? PushToLane(lane, line) : 0;
}

DeferredLineRing::Lane* DeferredLineRing::LaneLeftByAnEndedThread() {
  for (const std::unique_ptr<Lane>& candidate : owned_) {
    if (candidate->head.load(std::memory_order_acquire) ==
            candidate->tail.load(std::memory_order_relaxed) &&
        !velk::platform::ThreadOfThisProcessExists(
            candidate->thread_id.load(std::memory_order_relaxed))) {
      return candidate.get();
    }
  }
  return nullptr;
}

size_t DeferredLineRing::TakeInto(std::vector<DeferredStatement>* out,
                                  uint64_t cut) {
  const size_t lanes = lane_count_.load(std::memory_order_acquire);
  const size_t start = out->size();
  run_ends_.clear();
  size_t runs = 0;
  for (size_t i = 0; i < lanes; ++i) {
    Lane& lane = *lanes_[i].load(std::memory_order_relaxed);
    const uint64_t tail = lane.tail.load(std::memory_order_acquire);
    uint64_t position = lane.head.load(std::memory_order_relaxed);
    // Past the tail's load: a thread that took the lane over set its id
    // before its first line.
    const uint32_t thread_id = lane.thread_id.load(std::memory_order_relaxed);
    const size_t before = out->size();
    // Sized once for the lane's lines, each written field by field where it
    // stays: a statement built whole and then copied into the vector was
    // stored in pieces and read back in wider loads, which cannot be
    // forwarded from the pieces, half the taking's time.
    out->resize(before + static_cast<size_t>(tail - position));
    DeferredStatement* to = out->data() + before;
    for (; position != tail; ++position, ++to) {
      const LaneSlot& slot = lane.slots[position & (kSlots - 1)];
      const uint64_t stamp = slot.stamp;
      if (stamp >= cut) break;
      const uintptr_t site_and_marks = slot.site_and_marks;
      to->site = reinterpret_cast<const velk::DeferredLogSite*>(
          site_and_marks & ~kStatementMarks);
      to->stamp = stamp;
      to->thread_id = thread_id;
      to->values[0] = slot.values[0];
      to->values[1] = slot.values[1];
      to->values[2] = slot.values[2];
      to->echo = (site_and_marks & kEchoMark) != 0;
      to->left_out_of_text = (site_and_marks & kLeftOutMark) != 0;
      to->continuations = static_cast<uint8_t>(
          (site_and_marks & kContinuationsMark) >> kContinuationsShift);
      for (size_t i = 0; i < to->continuations; ++i) {
        // The maker stored the tail past every slot of the statement.
        ++position;
        uint64_t rest[kContinuedValues];
        std::memcpy(rest, &lane.slots[position & (kSlots - 1)], sizeof(rest));
        const size_t from = 3 + i * kContinuedValues;
        const size_t count =
            std::min(kContinuedValues, velk::kMaxDeferredValues - from);
        std::copy(rest, rest + count, to->values + from);
      }
    }
    out->resize(static_cast<size_t>(to - out->data()));
    lane.head.store(position, std::memory_order_release);
    if (out->size() != before) {
      run_ends_.push_back(out->size());
      ++runs;
    }
  }
  const size_t taken = out->size() - start;
  if (runs < 2) return taken;
  // Each run is in its maker's order; the merge picks the run whose next
  // line is the oldest, ties to the earlier lane.
  merged_.clear();
  merged_.reserve(taken);
  const std::vector<size_t>& ends = run_ends_;
  std::vector<size_t>& next = run_next_;
  next.resize(runs);
  for (size_t r = 0; r < runs; ++r) next[r] = r == 0 ? start : ends[r - 1];
  for (;;) {
    size_t best = runs;
    for (size_t r = 0; r < runs; ++r) {
      if (next[r] == ends[r]) continue;
      if (best == runs || (*out)[next[r]].stamp < (*out)[next[best]].stamp) {
        best = r;
      }
    }
    if (best == runs) break;
    merged_.push_back((*out)[next[best]++]);
  }
  std::copy(merged_.begin(), merged_.end(), out->begin() + start);
  return taken;
}

bool DeferredLineRing::Pending() const {
  const size_t lanes = lane_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < lanes; ++i) {
    const Lane& lane = *lanes_[i].load(std::memory_order_relaxed);
    if (lane.tail.load(std::memory_order_seq_cst) !=
        lane.head.load(std::memory_order_seq_cst)) {
      return true;
    }
  }
  return false;
}

}  // namespace g3log
