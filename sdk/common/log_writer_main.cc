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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <log folder> <lines per thread>\n",
                 argv[0]);
    return 2;
  }
  int lines = std::atoi(argv[2]);
  g3log::logger* log = g3log::logger::Instance();
  if (!log->InitInFolder(argv[1], "velk_log_writer")) return 1;
  log->SetLevel(velk::kLogTrace);
  std::vector<std::thread> threads;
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
