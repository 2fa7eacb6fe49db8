/*
 * Copies bytes into a bounded buffer, cutting what does not fit and returning the number stored.
 */
#include "sdk/modules/velk_sdk/utils/velk_crash_buffer_impl.h"

#include <algorithm>
#include <cstring>

namespace velk {

uint32_t VelkCrashBufferImpl::SetData(const char* data, uint32_t length,
                                      uint32_t offset) {
  if (data == nullptr || data_ == nullptr || offset >= capacity_) return 0;
  // Cannot wrap, as offset is below capacity_: capacity 10, offset 8 and length 5 store 2 bytes.
  uint32_t copied = std::min(length, capacity_ - offset);
  std::memcpy(data_ + offset, data, copied);
  // Rewriting earlier bytes never shortens the valid part.
  valid_length_ = std::max(valid_length_, offset + copied);
  return copied;
}

uint32_t VelkCrashBufferImpl::AppendData(const char* data, uint32_t length) {
  if (data == nullptr || data_ == nullptr) return 0;
  uint32_t copied = std::min(length, capacity_ - valid_length_);
  std::memcpy(data_ + valid_length_, data, copied);
  valid_length_ += copied;
  return copied;
}

}  // namespace velk
