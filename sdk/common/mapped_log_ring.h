// The 3 MiB memory-mapped ring file that every logging thread writes into
// directly: one memory copy per line, no system call, the oldest lines
// overwritten once it wraps.
#ifndef VELK_SDK_COMMON_MAPPED_LOG_RING_H_
#define VELK_SDK_COMMON_MAPPED_LOG_RING_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/writable_mapped_file.h"
#include "sdk/common/log_record.h"

namespace g3log {

// Any thread; the ring lock guards the view and the offset.
class MappedLogRing {
 public:
  static constexpr size_t kSize = 0x300000;

  MappedLogRing() = default;
  ~MappedLogRing();
  MappedLogRing(const MappedLogRing&) = delete;
  MappedLogRing& operator=(const MappedLogRing&) = delete;

  // Maps `path` (kept as it is, created when missing). When the file cannot
  // be had, the ring lives in memory only.
  void Open(const std::string& path);

  // Refuses a null or empty text, one of kSize bytes or more, and any text
  // when nothing is mapped. A text that does not fit in the room left goes
  // to the start; the room left is filled with spaces.
  bool WriteBytes(const char* data, size_t length);

  // The `count` lines held back to back in `lines`, line i ending at
  // `ends[i]`, each written as WriteBytes writes it, under one taking of the
  // lock. The number written.
  size_t WriteLines(std::string_view lines, const size_t* ends, size_t count);

  // Formats the record's line with `text` as its message and writes it.
  bool WriteRecord(const LogRecord& record, std::string_view text);

  void Close();

  bool backed_by_file() const;

 private:
  // With `mutex_` held.
  bool WriteBytesLocked(const char* data, size_t length);

  mutable std::mutex mutex_;
  velk::platform::WritableMappedFile file_;
  uint32_t offset_ = 0;
  bool wrapped_ = false;
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_MAPPED_LOG_RING_H_
