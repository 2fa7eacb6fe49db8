// What a thread runs between looks at a word another thread will change: the
// core's hint that this is a wait, so the other thread on the core runs
// meanwhile and the look that ends the wait is not mispredicted.
#ifndef VELK_PLATFORM_CPU_RELAX_H_
#define VELK_PLATFORM_CPU_RELAX_H_

namespace velk::platform {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CPU_RELAX_H_
