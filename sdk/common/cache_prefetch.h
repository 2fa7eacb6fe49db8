// Asks the core to bring a line into its cache ahead of a use, for a thread
// that will read or write memory another core wrote last (a task's slot, an
// event made on a worker): the fetch runs while the thread does other work,
// where the use would wait for it. A hint only: it never faults, whatever
// the address (null included), and changes no memory.
#ifndef VELK_SDK_COMMON_CACHE_PREFETCH_H_
#define VELK_SDK_COMMON_CACHE_PREFETCH_H_

namespace velk {

// How the caller will use the line. For writing (a slot refilled, a block
// freed) it is fetched as this core's own, so the stores find it writable
// and a locked instruction after them does not wait for the other core's
// copy to go.
enum class LineUse { kRead, kWrite };

// Written as instructions, not __builtin_prefetch: the compiler's hint
// fetches for reading on the baseline target, and a function of such hints
// alone reads to it as one without effect, whose calls it drops. A core
// without the write form runs it as a no-op.
inline void Prefetch(const void* address, LineUse use) {
#if defined(__x86_64__) || defined(__i386__)
  if (use == LineUse::kWrite) {
    asm volatile("prefetchw (%0)" : : "r"(address));
  } else {
    asm volatile("prefetcht0 (%0)" : : "r"(address));
  }
#elif defined(__aarch64__)
  if (use == LineUse::kWrite) {
    asm volatile("prfm pstl1keep, [%0]" : : "r"(address));
  } else {
    asm volatile("prfm pldl1keep, [%0]" : : "r"(address));
  }
#else
  (void)address;
  (void)use;
#endif
}

}  // namespace velk

#endif  // VELK_SDK_COMMON_CACHE_PREFETCH_H_
