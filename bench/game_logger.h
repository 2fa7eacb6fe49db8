// The process logger as a game runs with it: started in a folder of its own
// with the text file at the configuration's default level, so trace lines
// reach the mapped ring file. Benchmarks of paths that log call this first.
#ifndef VELK_BENCH_GAME_LOGGER_H_
#define VELK_BENCH_GAME_LOGGER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sdk/common/velk_log.h"

namespace velk::bench {

// Once per process; true when the logger runs.
inline bool StartGameLogger() {
  static const bool started = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_bench_log_XXXXXX")
            .string();
    const char* folder = mkdtemp(pattern.data());
    g3log::logger* logger = g3log::logger::Instance();
    return folder != nullptr && logger->InitInFolder(folder, "bench") &&
           logger->SetLevel(kLogWarning);
  }();
  return started;
}

}  // namespace velk::bench

#endif  // VELK_BENCH_GAME_LOGGER_H_
