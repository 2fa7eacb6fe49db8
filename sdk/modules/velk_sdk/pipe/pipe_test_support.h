// Helpers shared by the pipe tests: a private pipe folder, a log capture and
// a bounded wait for something another thread does.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_TEST_SUPPORT_H_

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_dir.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"

namespace velk::testing {

// Points VELK_PIPE_DIR at a fresh folder for the life of the object.
class PipeTestDir {
 public:
  PipeTestDir() {
    std::string error;
    root_ = platform::MakeRunPrivateDir("pipes-", &error);
    if (root_.empty()) {
      std::fprintf(stderr, "no pipe folder: %s\n", error.c_str());
      std::abort();
    }
    path_ = root_ + "/pipe";
    setenv("VELK_PIPE_DIR", path_.c_str(), 1);
  }
  ~PipeTestDir() {
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  // A folder beside the pipe folder for the test's own files.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string path_;
};

class LogCapture {
 public:
  LogCapture() {
    pipe_log::SetSinkForTesting([this](int level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, line});
    });
  }
  ~LogCapture() { pipe_log::SetSinkForTesting(nullptr); }

  bool Has(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [level, line] : lines_) {
      if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // The level of the first line that holds `text`, -1 when none does.
  int LevelOf(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [level, line] : lines_) {
      if (line.find(text) != std::string::npos) return level;
    }
    return -1;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

// Polls `done` until it holds or ten seconds passed; the limit only keeps a
// broken build from hanging, it measures nothing.
inline void WaitUntil(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_TEST_SUPPORT_H_
