// A datagram as a channel and the channel relay stand-in read it in place:
// when it is read so, the full decoder must take it alike, and the values
// written over it must leave what encoding the changed package gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/direct/data_package_view.h"
#include "p2p/direct/nat_channel_pkg.h"

namespace {

using velk::service::DataPackageView;
using velk::service::NatChannelPkg;

bool SameAsDecoded(const DataPackageView& view, const NatChannelPkg& pkg) {
  const auto& h = pkg.head;
  const auto& d = pkg.body.data;
  return view.head.magic == h.magic && view.head.cmd == h.cmd &&
         view.head.reserved == h.reserved && view.head.token == h.token &&
         view.head.user_id == h.user_id && view.head.pkg_seq == h.pkg_seq &&
         view.head.present == h.present && view.data.data_seq == d.data_seq &&
         view.data.data_len == d.data_len &&
         view.data.msg_flags == d.msg_flags &&
         view.data.receiver == d.receiver &&
         view.data.message_flag == d.message_flag &&
         view.data.present == d.present;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  DataPackageView view;
  if (!velk::service::ReadDataPackageInPlace(data, size, &view)) return 0;
  auto pkg = std::make_unique<NatChannelPkg>();
  uint32_t consumed = 0;
  if (pkg->Unpack(data, static_cast<uint32_t>(size), &consumed) != 0 ||
      consumed != view.length || view.length > size ||
      !SameAsDecoded(view, *pkg)) {
    __builtin_trap();
  }
  constexpr uint64_t kSender = 0x0102030405060708;
  std::vector<uint8_t> written_over(data, data + size);
  velk::service::WriteDataPackageSender(written_over.data(), kSender);
  velk::service::WriteDataPackageSequence(written_over.data(), 0x0A0B0C0D,
                                          0x11223344);
  constexpr uint64_t kReceiver = 0x8877665544332211;
  velk::service::WriteDataPackageReceiver(written_over.data(), kReceiver);
  pkg->head.user_id = kSender;
  pkg->body.data.receiver = kReceiver;
  pkg->body.data.data_seq = 0x0A0B0C0D;
  pkg->body.data.data_len = 0x11223344;
  static uint8_t buffer[4096];
  uint32_t written = 0;
  if (pkg->Pack(buffer, sizeof(buffer), &written) != 0 ||
      written != view.length) {
    __builtin_trap();
  }
  for (uint32_t i = 0; i < written; ++i) {
    if (buffer[i] != written_over[i]) __builtin_trap();
  }
  return 0;
}
