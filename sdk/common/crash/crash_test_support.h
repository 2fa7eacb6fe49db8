// Test helpers of the crash component: the program folder, and what reaches
// the debugger-output sink (standard error here) while a piece of code runs.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace velk::crash {

// The build's program folder, where faultmail and the sandbox programs are.
inline std::string TestBinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir != nullptr ? dir : platform::ExecutableDir();
}

template <typename Fn>
std::string CaptureDebugOutput(Fn run) {
  fflush(stderr);
  FILE* file = tmpfile();
  int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  run();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  rewind(file);
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    out.append(buffer, n);
  fclose(file);
  return out;
}

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_
