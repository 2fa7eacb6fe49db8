#include "platform/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velk::platform {

namespace {

constexpr int kSpins = 40;

// The kernel waits on the word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
                 op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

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
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
    Futex(&state_, FUTEX_WAIT, kContended);
  }
}

void CriticalSection::WakeOne() { Futex(&state_, FUTEX_WAKE, 1); }

}  // namespace velk::platform
