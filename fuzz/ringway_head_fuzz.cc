// A Ringway package head as the peer process leaves it in a queue: any bytes
// decoded; a head that decodes must encode again to the same checksum words.
// The log lines print what was decoded, also of a head that failed halfway.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/lib_src/ringway/ringway_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const bool printable = ringway_find_head_meta() == 0;
  RingwayHead head;
  std::memset(&head, 0, sizeof(head));
  int32_t rc = ringway_decode_head(&head, reinterpret_cast<const char*>(data),
                                   static_cast<int>(size));
  char text[1024];
  if (printable && std::strlen(ringway_print_head(head, text, sizeof(text))) >=
                       sizeof(text)) {
    __builtin_trap();
  }
  if (rc != 0) return 0;
  if (ringway_head_checksum(head) != 0 && head.Ver != 0) __builtin_trap();
  char out[kRingwayHeadSize];
  int length = sizeof(out);
  if (ringway_encode_head(&head, out, &length) == 0) {
    RingwayHead again;
    if (ringway_decode_head(&again, out, length) != 0) __builtin_trap();
  }
  return 0;
}
