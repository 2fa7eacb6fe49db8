#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"

#include <algorithm>

#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {

void PipeFrameReader::Feed(const uint8_t* data, size_t size,
                           const Handler& handler) {
  if (skip_remaining_ > 0) {
    size_t skipped =
        static_cast<size_t>(std::min<uint64_t>(skip_remaining_, size));
    skip_remaining_ -= skipped;
    data += skipped;
    size -= skipped;
  }
  if (size == 0) return;
  if (pending_.empty()) {
    // The common case, a read of whole frames, needs no copy.
    size_t used = Consume(data, size, handler);
    pending_.assign(data + used, data + size);
  } else {
    pending_.insert(pending_.end(), data, data + size);
    size_t used = Consume(pending_.data(), pending_.size(), handler);
    pending_.erase(pending_.begin(), pending_.begin() + used);
  }
  if (lost_sync_) {
    // The rest of this record cannot be read as frames; the next record
    // starts with a header of its own.
    lost_sync_ = false;
    pending_.clear();
    skip_remaining_ = 0;
  }
}

size_t PipeFrameReader::Consume(const uint8_t* data, size_t size,
                                const Handler& handler) {
  size_t cursor = 0;
  while (size - cursor >= VelkPipePackageHeader::kSize) {
    VelkPipePackageHeader header =
        VelkPipePackageHeader::ReadFrom(data + cursor);
    size_t body_start = cursor + VelkPipePackageHeader::kSize;
    size_t available = size - body_start;
    if (header.size > max_body_size_) {
      // No sender writes such a frame: these bytes are no header, and
      // trusting the size would pass over every later frame behind it.
      handler.on_skip(Skip::kTooLarge, header.size);
      lost_sync_ = true;
      return size;
    }
    if (header.reserved != 0) {
      handler.on_skip(Skip::kUnrecognizedHeader, header.size);
      if (header.size > available) {
        // The rest of the skipped body is still on its way.
        skip_remaining_ = header.size - available;
        return size;
      }
      cursor = body_start + header.size;
      continue;
    }
    if (header.size > available) break;
    handler.on_body(data + body_start, header.size);
    cursor = body_start + header.size;
  }
  return cursor;
}

}  // namespace velk
