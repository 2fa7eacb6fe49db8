#include "sdk/modules/velk_sdk/pipe/pipe_log.h"

#include <atomic>
#include <mutex>

namespace velk::pipe_log {
namespace {

std::atomic<bool> g_has_sink{false};

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}

}  // namespace

void SetSinkForTesting(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  g_has_sink = static_cast<bool>(sink);
  Sink() = std::move(sink);
}

bool HasTestSink() { return g_has_sink; }

void WriteToTestSink(int level, const std::string& line) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) Sink()(level, line);
}

}  // namespace velk::pipe_log
