// Channel packages as a relay or a loopback hand-over delivers them: either
// form, any length; what decoded is packed again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "p2p/direct/nat_channel_pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  auto pkg = std::make_unique<velk::service::NatChannelPkg>();
  uint32_t consumed = 0;
  if (pkg->Unpack(data, static_cast<uint32_t>(size), &consumed) == 0 &&
      consumed > size) {
    __builtin_trap();
  }
  static uint8_t buffer[4096];
  uint32_t written = 0;
  pkg->Pack(buffer, sizeof(buffer), &written);
  if (written > sizeof(buffer)) __builtin_trap();
  return 0;
}
