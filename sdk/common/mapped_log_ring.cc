/*
 * Appends texts to a fixed-size mapped view at a moving offset and jumps back to its start when
 * one does not fit. The public writers end in one shared routine that expects the mutex to be
 * held, so a block of lines goes in without another thread's text between them. Open and Close
 * both put the offset back to 0.
 */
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
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteBytesLocked(data, length);
}

size_t MappedLogRing::WriteLines(std::string_view lines, const size_t* ends,
                                 size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t written = 0;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    if (ends[i] < start || ends[i] > lines.size()) break;
    if (WriteBytesLocked(lines.data() + start, ends[i] - start)) ++written;
    // Moves on even after a refused line, so the next line still begins at its own text.
    start = ends[i];
  }
  return written;
}

bool MappedLogRing::WriteBytesLocked(const char* data, size_t length) {
  if (data == nullptr || length == 0 || length >= kSize) return false;
  uint8_t* view = file_.data();
  if (view == nullptr) return false;
  size_t room = kSize - offset_;
  // Strictly less, so offset_ stays below kSize and room is never 0: with 100 bytes left, 99 go in
  // place and 100 wrap.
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
  // Formatting is done before WriteBytes takes the lock, so it holds up no other writer.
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
