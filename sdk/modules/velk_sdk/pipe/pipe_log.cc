/*
 * Hands log lines to one process-wide sink, and drops them while none is set.
 */
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"

#include <cstdio>
#include <mutex>

namespace velk::pipe_log {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}

}  // namespace

bool IsEnabled(int) { return true; }

void Write(int level, const std::string& line) {
  // Held during the sink's call, so once SetSinkForTesting returns, the old sink is no longer
  // running and what it captured may go.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) Sink()(level, line);
}

void SetSinkForTesting(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace velk::pipe_log
