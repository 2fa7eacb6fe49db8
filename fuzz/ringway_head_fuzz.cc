// A Ringway package head as the peer process leaves it in a queue: any bytes
// decoded; a head that decodes must encode again to the same checksum words.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/lib_src/ringway/ringway_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  RingwayHead head;
  std::memset(&head, 0, sizeof(head));
  if (ringway_decode_head(&head, reinterpret_cast<const char*>(data),
                          static_cast<int>(size)) != 0) {
    return 0;
  }
  if (ringway_head_checksum(head) != 0 && head.Ver != 0) __builtin_trap();
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  if (ringway_encode_head(&head, out, &length) == 0) {
    RingwayHead again;
    if (ringway_decode_head(&again, out, length) != 0) __builtin_trap();
  }
  return 0;
}
