// Serializes a game message into a pipe send buffer while leaving its large
// string and bytes fields where the message keeps them: each becomes a piece
// the channel gathers straight from the message, so a large package is copied
// once, by the kernel, instead of once into the buffer and once more out of
// it. The buffer gets every other byte at its final place, with room left for
// what is borrowed.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_BORROWING_OUTPUT_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_BORROWING_OUTPUT_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"

namespace velk {

class PipeBorrowingOutput : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  // Fields shorter than this are copied: below it a copy costs less than a
  // piece of its own.
  static constexpr size_t kMinBorrowed = 4096;

  // Writes into `buffer` from `start` up to `capacity` bytes in all.
  PipeBorrowingOutput(uint8_t* buffer, size_t start, size_t capacity)
      : buffer_(buffer), start_(start), cursor_(start), capacity_(capacity) {}

  // Serializes `message` (its sizes cached by ByteSizeLong just before) of
  // `size` bytes; false, with nothing borrowed, when it does not fit.
  bool Serialize(const google::protobuf::MessageLite& message, size_t size);

  // The borrowed pieces, valid while the message stays unchanged.
  std::span<const PipeBorrowed> borrowed() const {
    return {borrowed_, borrowed_count_};
  }

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override;
  bool AllowsAliasing() const override { return true; }
  bool WriteAliasedRaw(const void* data, int size) override;

 private:
  uint8_t* const buffer_;
  const size_t start_;
  // The next byte's place in the whole package.
  size_t cursor_;
  const size_t capacity_;
  PipeBorrowed borrowed_[PipeChannel::kMaxBorrowedPieces];
  size_t borrowed_count_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_BORROWING_OUTPUT_H_
