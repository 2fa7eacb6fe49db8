#include "sdk/common/mapped_log_ring.h"

#include <cstring>

namespace g3log {

MappedLogRing::~MappedLogRing() { Close(); }

void MappedLogRing::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ = 0;
  wrapped_ = false;
  file_.OpenExclusive(path, kSize);
}

bool MappedLogRing::WriteBytes(const char* data, size_t length) {
  if (data == nullptr || length == 0 || length >= kSize) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t* view = file_.data();
  if (view == nullptr) return false;
  size_t room = kSize - offset_;
  if (length < room) {
    std::memcpy(view + offset_, data, length);
    offset_ += static_cast<uint32_t>(length);
  } else {
    std::memset(view + offset_, ' ', room);
    std::memcpy(view, data, length);
    offset_ = static_cast<uint32_t>(length);
    wrapped_ = true;
  }
  return true;
}

bool MappedLogRing::WriteRecord(const LogRecord& record,
                                std::string_view text) {
  std::string line;
  AppendLogLine(record, text, &line);
  return WriteBytes(line.data(), line.size());
}

void MappedLogRing::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ = 0;
  wrapped_ = false;
  file_.Close();
}

bool MappedLogRing::backed_by_file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.backed_by_file();
}

}  // namespace g3log
