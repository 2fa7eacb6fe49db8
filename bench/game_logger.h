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

}  // namespace velk::bench

#endif  // VELK_BENCH_GAME_LOGGER_H_
