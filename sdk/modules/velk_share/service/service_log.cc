#include "sdk/modules/velk_share/service/service_log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

// Held by shared pointer so a line in flight keeps its sink alive while
// another thread replaces it.
std::shared_ptr<LogSink>& Sink() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static auto* const sink = new std::shared_ptr<LogSink>;
  return *sink;
}

std::shared_ptr<LogSink> CurrentSink() {
  std::lock_guard<std::mutex> hold(SinkLock());
  return Sink();
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  LogSink old = Sink() ? *Sink() : LogSink();
  Sink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  return old;
}

// Without a sink of its own the service layer writes to the process logger.
bool IsLogEnabled(int level) {
  if (CurrentSink() != nullptr) return true;
  g3log::logger* logger = g3log::logger::Instance();
  return logger != nullptr && logger->IsEnabled(level);
}

void LogPrintfAt(int level, const char* file, int line,
                 ::velk::LogSiteBudget* budget, const char* format, ...) {
  std::shared_ptr<LogSink> sink = CurrentSink();
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  if (sink) {
    (*sink)(level, text);
    return;
  }
  const int at = level >= kLogError ? ::velk::kLogError : ::velk::kLogTrace;
  g3log::logger* logger = g3log::logger::Instance();
  uint64_t left_out = 0;
  if (logger == nullptr || !logger->IsEnabled(at) ||
      !budget->Admit(&left_out)) {
    return;
  }
  if (left_out != 0) ::velk::LogLeftOutLines(logger, at, file, line, left_out);
  ::g3log::LogLine(logger, at, file, line, "").Printf(0, "%s", text.c_str());
}

std::string UrlForLog(const std::string& url) {
  size_t query = url.find_first_of("?#");
  if (query == std::string::npos) return url;
  return url.substr(0, query + 1) + "<" +
         std::to_string(url.size() - query - 1) + " bytes>";
}

}  // namespace velk::service
