#include "sdk/modules/velk_sdk/pipe/pipe_borrowing_output.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstring>

namespace velk {
namespace {

// What Next hands out at a time; a field that does not fit the rest of a
// slice is offered to WriteAliasedRaw, so this also bounds the smallest
// field that can be borrowed.
constexpr size_t kSlice = 1024;

}  // namespace

bool PipeBorrowingOutput::Serialize(
    const google::protobuf::MessageLite& message, size_t size) {
  if (size > capacity_ - start_) return false;
  bool ok = false;
  {
    google::protobuf::io::CodedOutputStream coded(this);
    coded.EnableAliasing(true);
    message.SerializeWithCachedSizes(&coded);
    // Leaving the scope gives back what the last slice did not use.
    ok = !coded.HadError();
  }
  if (!ok || cursor_ - start_ != size) {
    borrowed_count_ = 0;
    return false;
  }
  return true;
}

bool PipeBorrowingOutput::Next(void** data, int* size) {
  if (cursor_ >= capacity_) return false;
  size_t slice = std::min(kSlice, capacity_ - cursor_);
  *data = buffer_ + cursor_;
  *size = static_cast<int>(slice);
  cursor_ += slice;
  return true;
}

void PipeBorrowingOutput::BackUp(int count) {
  cursor_ -= static_cast<size_t>(count);
}

int64_t PipeBorrowingOutput::ByteCount() const {
  return static_cast<int64_t>(cursor_ - start_);
}

bool PipeBorrowingOutput::WriteAliasedRaw(const void* data, int size) {
  size_t length = static_cast<size_t>(size);
  if (length > capacity_ - cursor_) return false;
  if (length < kMinBorrowed ||
      borrowed_count_ == PipeChannel::kMaxBorrowedPieces) {
    std::memcpy(buffer_ + cursor_, data, length);
  } else {
    borrowed_[borrowed_count_++] = {cursor_, static_cast<const uint8_t*>(data),
                                    length};
  }
  cursor_ += length;
  return true;
}

}  // namespace velk
