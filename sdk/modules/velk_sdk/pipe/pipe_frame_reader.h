// Cuts the byte stream of a sliced-mode connection into package bodies. A
// frame may arrive split over many reads or together with others in one
// read; either way each body comes out once, whole and in order.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FRAME_READER_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FRAME_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velk {

// Used by one thread (a pipe's read thread).
class PipeFrameReader {
 public:
  enum class Skip {
    kUnrecognizedHeader,  // the reserved word is not 0
    kTooLarge,  // the size is over the limit: the rest of the record is lost
  };
  struct Handler {
    // `body` is valid only during the call.
    std::function<void(const uint8_t* body, size_t size)> on_body;
    // A header that is passed over: with kUnrecognizedHeader its body is
    // skipped and the stream goes on behind it; with kTooLarge reading
    // resumes at the next record.
    std::function<void(Skip why, uint32_t body_size)> on_skip;
  };

  explicit PipeFrameReader(size_t max_body_size)
      : max_body_size_(max_body_size) {}

  void Feed(const uint8_t* data, size_t size, const Handler& handler);

  // Bytes held back for a frame that has not fully arrived.
  size_t pending_size() const { return pending_.size(); }
  // True when the next byte fed starts a frame's header.
  bool at_frame_start() const {
    return pending_.empty() && skip_remaining_ == 0;
  }

 private:
  // Hands out every whole frame of `data` and answers how many bytes it used.
  size_t Consume(const uint8_t* data, size_t size, const Handler& handler);

  size_t max_body_size_;
  std::vector<uint8_t> pending_;
  // Body bytes of a skipped frame that are still to come.
  uint64_t skip_remaining_ = 0;
  // Set by Consume when a header cannot be one; Feed then drops what is left
  // of the record.
  bool lost_sync_ = false;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FRAME_READER_H_
