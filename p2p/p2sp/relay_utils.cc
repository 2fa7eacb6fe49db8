// The relay clock and the channel packages' length prefix.
#include "p2p/p2sp/relay_utils.h"

#include <chrono>

namespace velk::service {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int32_t NatTlvGetMsgLength(const uint8_t* bytes, uint32_t available) {
  if (bytes == nullptr || available < 5) return 0;
  if (bytes[0] != 0xAA && bytes[0] != 0x99) return -1;
  const uint32_t length = (uint32_t{bytes[1]} << 24) |
                          (uint32_t{bytes[2]} << 16) |
                          (uint32_t{bytes[3]} << 8) | uint32_t{bytes[4]};
  // A length the signed answer cannot hold would read as an error code.
  if (length > 0x7FFFFFFFu) return -1;
  return static_cast<int32_t>(length);
}

}  // namespace velk::service
