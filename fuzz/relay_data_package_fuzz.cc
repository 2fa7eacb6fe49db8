// A datagram as the channel relay stand-in reads it before it passes a data
// package on: when it is read in place, the full decoder must take it alike
// and the stamped bytes must be what encoding it anew gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/direct/nat_channel_pkg.h"
#include "sandbox/nat/relay_data_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  velk::sandbox::RelayDataView view;
  if (!velk::sandbox::ReadRelayDataInPlace(data, size, &view)) return 0;
  auto pkg = std::make_unique<velk::service::NatChannelPkg>();
  uint32_t consumed = 0;
  if (pkg->Unpack(data, static_cast<uint32_t>(size), &consumed) != 0 ||
      consumed != view.payload_at || view.payload_at > size ||
      pkg->head.cmd != velk::service::NAT_CHANNEL_CMD_DATA ||
      pkg->head.token != view.token ||
      pkg->body.data.receiver != view.receiver ||
      pkg->body.data.data_seq != view.data_seq) {
    __builtin_trap();
  }
  constexpr uint64_t kSender = 0x0102030405060708;
  std::vector<uint8_t> stamped(data, data + size);
  velk::sandbox::StampRelayDataSender(stamped.data(), kSender);
  pkg->head.user_id = kSender;
  static uint8_t buffer[4096];
  uint32_t written = 0;
  if (pkg->Pack(buffer, sizeof(buffer), &written) != 0 ||
      written != view.payload_at) {
    __builtin_trap();
  }
  for (uint32_t i = 0; i < written; ++i) {
    if (buffer[i] != stamped[i]) __builtin_trap();
  }
  return 0;
}
