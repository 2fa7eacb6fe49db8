#include "platform/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace velk::platform {

namespace {

long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

std::atomic<bool> g_ready{false};

}  // namespace

bool ProcessBarrierAvailable() {
  // The expedited form interrupts only the processors running this
  // process's threads, and has to be registered for before it is used.
  static const bool available = [] {
    const bool registered =
        Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    if (registered) g_ready.store(true, std::memory_order_release);
    return registered;
  }();
  return available;
}

bool ProcessBarrierReady() { return g_ready.load(std::memory_order_acquire); }

void ProcessBarrier() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // A child forked after the registration may have to register itself;
  // failing that, the global form waits until every processor has passed
  // a barrier, which is slower but needs no registration.
  if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return;
  }
  Membarrier(MEMBARRIER_CMD_GLOBAL);
}

}  // namespace velk::platform
