// Sliced pipe connections carry frames cut at any point; the platform client
// on the other end is a peer, not a part of this library.
#include <cstddef>
#include <cstdint>

#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks where the records end, the rest is the stream.
  const size_t piece = data[0] % 64 + 1;
  ++data;
  --size;
  velk::PipeFrameReader reader(4096);
  size_t bodies = 0;
  velk::PipeFrameReader::Handler handler{
      [&bodies](const uint8_t* body, size_t body_size) {
        if (body_size > 0) bodies += body[0] + body[body_size - 1];
      },
      [](velk::PipeFrameReader::Skip, uint32_t) {}};
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    reader.Feed(data + at, n, handler);
  }
  return bodies == SIZE_MAX;
}
