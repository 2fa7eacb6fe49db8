// The scheduler's attributes of a thread as the kernel's calls take and give
// them (their first version), which the C library does not declare.
#ifndef VELK_PLATFORM_SCHEDULER_ATTRIBUTES_H_
#define VELK_PLATFORM_SCHEDULER_ATTRIBUTES_H_

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace velk::platform {

struct SchedulerAttributes {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  // For the fair policies, the length of the thread's turn asked for (0:
  // the scheduler's own).
  uint64_t runtime_ns;
  uint64_t deadline_ns;
  uint64_t period_ns;
};

// The calling thread's; false when the kernel gives none.
inline bool ReadSchedulerAttributes(SchedulerAttributes* attributes) {
  *attributes = SchedulerAttributes{};
  return syscall(SYS_sched_getattr, 0, attributes, sizeof(*attributes), 0) == 0;
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SCHEDULER_ATTRIBUTES_H_
