// The relay head as every receiver reads it: an accepted head always
// describes parts that fit its pkg_len, the in-place form agrees with the
// buffer form, and an accepted head packs back to the bytes it came from
// (reserved words aside, which are written as 0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "p2p/relay/relay_pkg_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::service::RelayPkgHead;
  const uint32_t length = size > UINT32_MAX ? UINT32_MAX : size;
  RelayPkgHead head;
  const int result = head.Unpack(data, length);
  if (size < 20) {
    if (result != -3) std::abort();
    return 0;
  }
  if (result != 20 && result != -6 && result != -7) std::abort();
  RelayPkgHead in_place;
  std::memcpy(&in_place, data, 20);
  if (in_place.Unpack(nullptr, 0) != result) std::abort();
  if (result != 20) return 0;
  if (uint64_t{head.pkg_len} < 20u + head.body_len + head.ext_len) {
    std::abort();
  }
  head.reserved = 0;
  head.reserved2 = 0;
  uint8_t back[20];
  if (head.Pack(back) != 20) std::abort();
  if (std::memcmp(back, data, 4) != 0 || std::memcmp(back + 8, data + 8, 8)) {
    std::abort();
  }
  return 0;
}
