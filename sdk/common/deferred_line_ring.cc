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

namespace {
// Set as the thread's lanes are given back: a line logged later on the
// thread finds no lane.
thread_local bool t_lanes_ended = false;
}  // namespace

// The lanes a thread holds, one a ring, given back when the thread ends.
struct ThreadLanes {
  struct Held {
    uint64_t ring_id;
    std::shared_ptr<DeferredLineRing::Lane> lane;
  };
  std::vector<Held> held;
  ~ThreadLanes() {
    for (const Held& entry : held) {
      entry.lane->held.store(false, std::memory_order_release);
    }
    // A line this thread logs while its other thread-local objects end
    // finds no lane and is formatted at once.
    DeferredLineRing::lane_cache_ = {0, nullptr};
    t_lanes_ended = true;
  }
};

namespace {

thread_local ThreadLanes t_lanes;

}  // namespace

DeferredLineRing::DeferredLineRing()
    : id_(g_next_ring_id.fetch_add(1, std::memory_order_relaxed)) {
  for (size_t i = 0; i < kMaxLanes; ++i) {
    lanes_[i].store(nullptr, std::memory_order_relaxed);
  }
}

DeferredLineRing::~DeferredLineRing() {
  std::lock_guard<std::mutex> hold(lanes_lock_);
  for (const std::shared_ptr<Lane>& lane : owned_) {
    lane->orphaned.store(true, std::memory_order_release);
  }
}

DeferredLineRing::Lane* DeferredLineRing::LaneOfThisThread() {
  if (t_lanes_ended) return nullptr;
  std::vector<ThreadLanes::Held>& held = t_lanes.held;
  // The lanes of rings that are gone are dropped here, so a thread that
  // logs to many loggers one after the other keeps no more than it uses.
  std::erase_if(held, [](const ThreadLanes::Held& entry) {
    return entry.lane->orphaned.load(std::memory_order_acquire);
  });
  Lane* lane = nullptr;
  for (const ThreadLanes::Held& entry : held) {
    if (entry.ring_id == id_) lane = entry.lane.get();
  }
  if (lane == nullptr) {
    std::lock_guard<std::mutex> hold(lanes_lock_);
    std::shared_ptr<Lane> given;
    // A lane its thread left, once its lines are all taken: the next
    // thread's lines follow them in the same lane.
    for (const std::shared_ptr<Lane>& candidate : owned_) {
      if (!candidate->held.load(std::memory_order_acquire) &&
          candidate->head.load(std::memory_order_acquire) ==
              candidate->tail.load(std::memory_order_relaxed)) {
        given = candidate;
        break;
      }
    }
    if (given == nullptr) {
      const size_t count = lane_count_.load(std::memory_order_relaxed);
      if (count == kMaxLanes) return nullptr;
      given = std::make_shared<Lane>();
      given->slots.reset(static_cast<DeferredStatement*>(
          std::calloc(kSlots, sizeof(DeferredStatement))));
      if (given->slots == nullptr) throw std::bad_alloc();
      owned_.push_back(given);
      lanes_[count].store(given.get(), std::memory_order_relaxed);
      lane_count_.store(count + 1, std::memory_order_release);
    }
    given->thread_id = velk::platform::CurrentThreadId();
    given->cached_head = given->head.load(std::memory_order_acquire);
    given->held.store(true, std::memory_order_relaxed);
    held.push_back({id_, given});
    lane = given.get();
  }
  lane_cache_ = {id_, lane};
  return lane;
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
    const size_t before = out->size();
    for (; position != tail; ++position) {
      const DeferredStatement& line = lane.slots[position & (kSlots - 1)];
      if (line.stamp >= cut) break;
      out->push_back(line);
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
