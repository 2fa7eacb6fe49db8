// Test support: the process logger, started once into a folder of its own at
// trace level, and a way to read back what it wrote so far.
#ifndef VELK_SDK_COMMON_PROCESS_LOG_READER_H_
#define VELK_SDK_COMMON_PROCESS_LOG_READER_H_

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"
#include "sdk/common/velk_log.h"

namespace velk::testing {

class ProcessLogReader {
 public:
  ProcessLogReader() {
    static const bool started = [] {
      std::string folder = platform::TempDir() + "/velk_info_log_XXXXXX";
      if (mkdtemp(folder.data()) == nullptr) return false;
      RemoveFolderAtExit(folder);
      g3log::logger* log = g3log::logger::Instance();
      return log->InitInFolder(folder, "velk_info_test") && log->SetLevel(1);
    }();
    started_ = started;
  }
  bool started() const { return started_; }

  // Everything in the text file once `marker`, logged now, has reached it.
  // The writer thread is asked to write, not timed: the wait only bounds a
  // broken writer.
  std::string ReadThrough(const std::string& marker) const {
    VELK_LOGF(kLogError, "%s", marker.c_str());
    std::string path = g3log::logger::Instance()->LogFilePath();
    std::string text;
    for (int i = 0; i < 1000 && text.find(marker) == std::string::npos; ++i) {
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (text.find(marker) == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return text;
  }

 private:
  bool started_ = false;
};

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_PROCESS_LOG_READER_H_
