// Datagrams of the reliable transport as a peer sends them: the head and both
// builds' sub-package readers, then the same bytes cut into datagrams (each
// behind a 2-byte length) fed to a fresh connection of each build, so the
// receive control and the reassembly of fragments see them in a row. The
// connections offer the fast form, so its checksum is read too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p/rtrans/connection.h"
#include "p2p/rtrans/connection_v1.h"

namespace {

using rtrans_core::SubPackageForm;

class DirectSink : public rtrans_v1::NetworkAdapter {
 public:
  bool NetSend(const uint8_t* buffer, uint32_t size) override {
    return Touch(buffer, size);
  }
  bool RecvToApp(uint32_t, int, const uint8_t* data, uint32_t size) override {
    return Touch(data, size);
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}
  static bool Touch(const uint8_t* data, uint32_t size) {
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = sum + data[i];
    return true;
  }
};

class RelaySink : public rtrans::NetworkAdapter {
 public:
  bool NetSend(const uint8_t* buffer, uint32_t size, bool, uint32_t,
               uint8_t) override {
    return DirectSink::Touch(buffer, size);
  }
  bool RecvToApp(uint32_t, int, uint32_t, uint8_t, const uint8_t* data,
                 uint32_t size) override {
    return DirectSink::Touch(data, size);
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}
};

void ReadOne(const uint8_t* data, size_t size) {
  rtrans_core::RtransPacketHead head;
  if (!head.Unserialize(data, static_cast<uint32_t>(size))) return;
  for (SubPackageForm form :
       {SubPackageForm::kDirect, SubPackageForm::kRelay}) {
    rtrans_core::RtransSubPackage sub;
    if (sub.Unserialize(form, head.sub_package, head.length,
                        (head.flags & rtrans_core::kFlagBig) != 0)) {
      DirectSink::Touch(sub.data, sub.data_len);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t now = 1000;
  // Both offer the fast form: a marked datagram with a good checksum
  // switches them to it, and its checks then see every datagram after.
  rtrans_v1::ConnectionMgr direct_mgr([&now] { return now; }, true);
  rtrans::ConnectionMgr relay_mgr([&now] { return now; }, true);
  DirectSink direct_sink;
  RelaySink relay_sink;
  auto* direct = direct_mgr.CreateConnection(&direct_sink);
  auto* relay = relay_mgr.CreateConnection(&relay_sink);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = (size_t{data[at]} << 8 | data[at + 1]) % 1500;
    at += 2;
    if (length > size - at) length = size - at;
    ReadOne(data + at, length);
    direct->OnRecvNetworkData(data + at, static_cast<uint32_t>(length));
    relay->OnRecvNetworkData(data + at, static_cast<uint32_t>(length));
    at += length;
    now += 60;
    direct->Tick();
    relay->Tick();
  }
  return 0;
}
