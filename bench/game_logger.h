// The process logger as a game runs with it: started in a folder of its own
// with the text file at the logger's default level, and trace lines reaching
// the mapped ring file. Benchmarks of paths that log call this first.
#ifndef VELK_BENCH_GAME_LOGGER_H_
#define VELK_BENCH_GAME_LOGGER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sdk/common/log_test_support.h"
#include "sdk/common/velk_log.h"

namespace velk::bench {

// Once per process; true when the logger runs.
inline bool StartGameLogger() {
  static const bool started = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_bench_log_XXXXXX")
            .string();
    const char* folder = mkdtemp(pattern.data());
    // A 3 MiB ring among its files, so it goes with the benchmark.
    if (folder != nullptr) velk::testing::RemoveFolderAtExit(folder);
    // The level stays at the logger's own start threshold: a game without a
    // velk.cfg runs with it, and it takes more lines to the text file than
    // the configuration's default would.
    return folder != nullptr &&
           g3log::logger::Instance()->InitInFolder(folder, "bench");
  }();
  return started;
}

// The logger's text-file threshold for a scope, as a game may set it in
// velk.cfg, put back at its end. Threshold 1 takes every trace line to the
// text file too; 0 also echoes each line to the debugger output (stderr
// here: run such rows with stderr away from a terminal).
class ScopedLogThreshold {
 public:
  explicit ScopedLogThreshold(int threshold) {
    g3log::logger::Instance()->GetLevel(&before_);
    g3log::logger::Instance()->SetLevel(threshold);
  }
  ~ScopedLogThreshold() { g3log::logger::Instance()->SetLevel(before_); }
  ScopedLogThreshold(const ScopedLogThreshold&) = delete;
  ScopedLogThreshold& operator=(const ScopedLogThreshold&) = delete;

 private:
  int before_ = 0;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_GAME_LOGGER_H_
