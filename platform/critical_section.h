// The lock of every object that more than one thread touches. Like the
// critical section it stands in for, it is re-entrant for the thread that
// holds it.
#ifndef VELK_PLATFORM_CRITICAL_SECTION_H_
#define VELK_PLATFORM_CRITICAL_SECTION_H_

#include <atomic>
#include <cstdint>

namespace velk::platform {

class CriticalSection {
 public:
  // How a leave gives the lock back. kExchange: one locked instruction,
  // which also tells whether a thread sleeps on the lock. kStoreOnceBarrier:
  // the same until the process barrier is ready (ProcessBarrierReady), then
  // a plain store and a look at the count of sleepers, while a thread that
  // goes to sleep on the lock runs the barrier first, so the leave sees it
  // or it sees the leave; for a lock taken on every event and slept on
  // seldom, where the sleeper's microseconds buy back the holder's locked
  // instruction many times over.
  enum class LeaveBy { kExchange, kStoreOnceBarrier };

  CriticalSection() = default;
  explicit CriticalSection(LeaveBy leave_by)
      : store_once_barrier_(leave_by == LeaveBy::kStoreOnceBarrier) {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() {
    const uintptr_t self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    Acquire();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  bool TryEnter() {
    const uintptr_t self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!TryAcquire()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  // Only by the thread that holds it.
  void Leave() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    // An acquire: a sleeper that counted itself before the turn it did not
    // see is seen by the look at the count below (a plain load on x86).
    if (leave_by_store_.load(std::memory_order_acquire) ||
        (store_once_barrier_ && TurnToLeaveByStore())) {
      state_.store(kFree, std::memory_order_release);
      // Kept after the store by the sleeper's barrier, not by a fence here.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (sleepers_.load(std::memory_order_relaxed) != 0) WakeOne();
      return;
    }
    if (state_.exchange(kFree, std::memory_order_release) == kContended) {
      WakeOne();
    }
  }

  // So that standard guards and condition variables can hold it too.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  // A plain mutex and its holder rather than a recursive mutex, whose lock
  // takes the slower path of the system's mutex on every call: the event
  // queue takes this lock twice per event. Only the holder finds itself in
  // `owner_`, so a relaxed read is enough to tell a thread whether it holds
  // the lock; `depth_` is touched by the holder only.
  //
  // A thread is known by its thread pointer, the one register read that
  // names the running thread and is never null: asking the thread library
  // for its id is a call through the library's stub, twice per event. A
  // thread's pointer may come back to a later thread, as a thread id may,
  // but only once the first has ended, and no ended thread holds a lock.
  static uintptr_t Self() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    static thread_local const char mark = 0;
    return reinterpret_cast<uintptr_t>(&mark);
#endif
  }
  // The lock word: free, held, or held with a thread (maybe) asleep on it.
  // Taking and giving a free lock is one locked instruction each, inline:
  // the event path takes this lock twice per event.
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kContended = 2;
  bool TryAcquire() {
    uint32_t free = kFree;
    return state_.compare_exchange_strong(
        free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void Acquire() {
    if (!TryAcquire()) AcquireContended();
  }
  void AcquireContended();
  void WakeOne();
  // By the holder, once the process barrier is ready: true, and every later
  // leave stores.
  bool TurnToLeaveByStore();

  std::atomic<uint32_t> state_{kFree};
  // Threads past the spin, asleep on the lock or about to be; told to a
  // leave that stores, on the word's own line.
  std::atomic<uint32_t> sleepers_{0};
  // Set by a holder, never cleared; read by holders and sleepers.
  std::atomic<bool> leave_by_store_{false};
  const bool store_once_barrier_ = false;
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CRITICAL_SECTION_H_
