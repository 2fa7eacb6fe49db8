// The length prefix of the direct path's channel packages, as a reader cuts a
// stream of packages with it: every answer is 0, -1 or a whole package of at
// least the prefix, so the cut always moves on or stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/p2sp/relay_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    const uint32_t available = static_cast<uint32_t>(size - at);
    const int32_t length =
        velk::service::NatTlvGetMsgLength(data + at, available);
    if (available < 5 && length != 0) std::abort();
    if (length == 0 || length == -1) break;
    if (length < 5) std::abort();
    if (static_cast<uint32_t>(length) > available) break;  // waits for more
    at += static_cast<uint32_t>(length);
  }
  return 0;
}
