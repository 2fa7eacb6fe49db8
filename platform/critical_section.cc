#include "platform/critical_section.h"

#include "platform/cpu_relax.h"
#include "platform/futex.h"
#include "platform/process_barrier.h"

namespace velk::platform {

namespace {

constexpr int kSpins = 40;

}  // namespace

// A short spin first: most holds are an append to a queue, far shorter than
// a sleep and a wake; a hold for a whole delivery pass outlasts the spin.
// Then the word says a sleeper may wait, so the holder's Leave wakes one;
// whoever takes it after a wake leaves the word contended, as more may still
// sleep.
void CriticalSection::AcquireContended() {
  for (int spin = 0; spin < kSpins; ++spin) {
    uint32_t free = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
    CpuRelax();
  }
  // Counted before the look at the word, and, against a holder whose leave
  // stores, ordered before its look at the count by the barrier: either that
  // leave sees this sleeper and wakes one, or the word this reads is the
  // leave's. A holder that turns to storing fences once after its turn, so
  // a sleeper that still read the old way is seen by every storing leave.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  if (leave_by_store_.load(std::memory_order_acquire)) ProcessBarrier();
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
    FutexWait(&state_, kContended);
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

bool CriticalSection::TurnToLeaveByStore() {
  if (!ProcessBarrierReady()) return false;
  leave_by_store_.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

void CriticalSection::WakeOne() { FutexWake(&state_, 1); }

}  // namespace velk::platform
