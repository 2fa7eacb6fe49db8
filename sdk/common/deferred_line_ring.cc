#include "sdk/common/deferred_line_ring.h"

#include <new>
#include <type_traits>

#include "platform/thread_id.h"

namespace g3log {

static_assert((DeferredLineRing::kSlots & (DeferredLineRing::kSlots - 1)) == 0);

static_assert(std::is_trivially_copyable_v<DeferredStatement>);

namespace {

std::atomic<uint64_t> g_next_ring_id{1};

}  // namespace

thread_local DeferredLineRing::LaneCache DeferredLineRing::lane_cache_{0,
                                                                       nullptr};

DeferredLineRing::DeferredLineRing()
    : id_(g_next_ring_id.fetch_add(1, std::memory_order_relaxed)) {
  for (size_t i = 0; i < kMaxLanes; ++i) {
    lanes_[i].store(nullptr, std::memory_order_relaxed);
  }
}

DeferredLineRing::~DeferredLineRing() = default;

// A thread keeps no record of its lanes that would need its end: a
// thread-local object with a destructor registers it through the dynamic
// loader's lock, which a library being loaded holds for milliseconds (the
// task pool's workers log their first lines while libcurl loads at
// start-up). A lane is known by its thread's id instead, and serves the next
// thread once that thread has ended and its lines are taken.
DeferredLineRing::Lane* DeferredLineRing::LaneOfThisThread() {
  // Outside the lock: its first call on a thread reaches the thread-local
  // state through the loader.
  const uint32_t thread_id = velk::platform::CurrentThreadId();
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
        lane_cache_ = {id_, lane};
        return lane;
      }
    }
    made = std::make_unique<Lane>();
    made->slots.reset(
        static_cast<LaneSlot*>(std::calloc(kSlots, sizeof(LaneSlot))));
    if (made->slots == nullptr) throw std::bad_alloc();
  }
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
    for (; position != tail; ++position) {
      const LaneSlot& slot = lane.slots[position & (kSlots - 1)];
      if (slot.stamp >= cut) break;
      out->push_back({reinterpret_cast<const velk::DeferredLogSite*>(
                          slot.site_and_marks & ~(kEchoMark | kLeftOutMark)),
                      slot.stamp,
                      thread_id,
                      {slot.values[0], slot.values[1], slot.values[2]},
                      (slot.site_and_marks & kEchoMark) != 0,
                      (slot.site_and_marks & kLeftOutMark) != 0});
    }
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
