// Collects the service layer's log lines for one test.
#ifndef VELK_SHARE_SERVICE_TEST_LOG_CAPTURE_H_
#define VELK_SHARE_SERVICE_TEST_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::service {

// The sink keeps a pointer to this object, so the destructor removes it before the lines and lock
// go away. Use one capture at a time: when one ends, it clears the sink for the whole process.
class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](int level, const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(std::to_string(level) + " " + line);
    });
  }
  ~LogCapture() { SetLogSink(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // Counts matching lines, not matches: a line holding `part` twice adds one. Lines() takes the
  // lock itself, so don't hold it here.
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : Lines()) {
      n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_TEST_LOG_CAPTURE_H_
