// The names of the running processes, the stand-in for a process snapshot.
#ifndef VELK_PLATFORM_PROCESS_LIST_H_
#define VELK_PLATFORM_PROCESS_LIST_H_

#include <string>
#include <vector>

namespace velk::platform {

// The executable base name of every process this user can see, in process-id
// order. False when the process table cannot be read at all.
bool RunningProcessNames(std::vector<std::string>* names);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_LIST_H_
