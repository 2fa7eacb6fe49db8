// The names of the running processes, the stand-in for a process snapshot.
#ifndef VELK_PLATFORM_PROCESS_LIST_H_
#define VELK_PLATFORM_PROCESS_LIST_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

// The executable base name of every process this user can see, in process-id
// order. False when the process table cannot be read at all.
bool RunningProcessNames(std::vector<std::string>* names);

// When the process `pid` started, in clock ticks since boot: with the pid it
// names one process even after the pid is reused. 0 when no such process runs
// (or its record cannot be read).
uint64_t ProcessStartTime(pid_t pid);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_LIST_H_
