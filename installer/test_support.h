// What the installer's tests share: the build's program folder, the helper
// library's temporary folders and file reads, and running a program with its
// output and exit status.
#ifndef VELK_INSTALLER_TEST_SUPPORT_H_
#define VELK_INSTALLER_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer_helper/test_files.h"
#include "platform/paths.h"

namespace setup::testing {

inline std::string BinDir() {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  return bin != nullptr ? bin : velk::platform::ExecutableDir();
}

using quarvel::testing::Bytes;
using quarvel::testing::ReadAll;
using quarvel::testing::TempFolder;
using quarvel::testing::WriteAll;

inline std::string Testdata(const std::string& name) {
  return std::string(SETUP_TESTDATA) + "/" + name;
}

struct CommandRun {
  int status;
  std::string output;
};

// Runs `command` through the shell; the exit status, -1 when it did not exit.
inline CommandRun RunCommand(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof(chunk), pipe))
    output.append(chunk, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace setup::testing

#endif  // VELK_INSTALLER_TEST_SUPPORT_H_
