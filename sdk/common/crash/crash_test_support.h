// Test helpers of the crash component: the program folder, and what reaches
// the debugger-output sink (standard error here) while a piece of code runs.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "sdk/common/log_test_support.h"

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

// The sandbox's crash endpoint program, started for one test with the
// answer it gives and any further arguments (such as "--listen").
class CrashEndpointProcess {
 public:
  bool Start(const std::string& dir, const std::string& answer,
             const std::vector<std::string>& more = {}) {
    store_ = dir + "/store";
    std::string ready = dir + "/ready";
    std::vector<std::string> args = {"--make-ca",    dir + "/ca", "--store",
                                     store_,         "--answer",  answer,
                                     "--ready-file", ready};
    args.insert(args.end(), more.begin(), more.end());
    std::string error;
    if (!process_.Start(TestBinDir() + "/velk_crash_endpoint", args, &error)) {
      return false;
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(ready);
    return static_cast<bool>(std::getline(in, url_) && std::getline(in, ca_));
  }
  const std::string& url() const { return url_; }
  const std::string& ca() const { return ca_; }
  const std::string& store() const { return store_; }
  std::string Stored(const std::string& guid, const std::string& file) const {
    return testing::ReadFile(store_ + "/" + guid + "/" + file);
  }
  bool HasUpload(const std::string& guid) const {
    return std::filesystem::exists(store_ + "/" + guid);
  }

 private:
  platform::ChildProcess process_;
  std::string store_;
  std::string url_;
  std::string ca_;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_TEST_SUPPORT_H_
