// velk_log_writer: starts the process logger, logs from 4 threads at once and
// releases it, leaving the text file and the ring file behind.
//   velk_log_writer <log folder> <lines per thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/velk_log.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: velk_log_writer <log folder> <lines per thread>\n"
          "Starts the process logger in the folder, logs the lines from 4\n"
          "threads at once and prints the log file's path.\n"
          "Exit status: 0 done, 1 the logger did not start, 2 bad command "
          "line.\n");
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr,
                   "velk_log_writer: unknown argument %s (see --help)\n",
                   arg.c_str());
      return 2;
    }
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <log folder> <lines per thread>\n",
                 argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long given = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || given < 0 || given > 100000000) {
    std::fprintf(stderr, "velk_log_writer: %s is no count of lines\n", argv[2]);
    return 2;
  }
  const int lines = static_cast<int>(given);
  g3log::logger* log = g3log::logger::Instance();
  if (!log->InitInFolder(argv[1], "velk_log_writer")) return 1;
  log->SetLevel(velk::kLogTrace);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) {
        // Lines are built directly: the macros' per-statement budget would
        // cut a flood like this one, and the files are what is under test.
        g3log::logger* log = g3log::logger::Instance();
        if (i % 2 == 0) {
          g3log::LogLine(log, velk::kLogTrace, __FILE__, __LINE__, "")
              .Format("[LogWriter]Run, thread {} line {}", t, i);
        } else {
          g3log::LogLine(log, velk::kLogError, __FILE__, __LINE__, "")
              .Printf(0, "[LogWriter]Run, thread %d line %d", t, i);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::printf("%s\n", log->LogFilePath().c_str());
  log->Release();
  return 0;
}
