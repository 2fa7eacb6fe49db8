// Direct-mode packets from other players: the online head, then TLV fields.
#include <cstddef>
#include <cstdint>

#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "sdk/modules/velk_share/codec/tlv_read_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::share::OnlinePkgHead head;
  if (head.Unpack(data, size) == 0) head.Check(size);
  velk::share::TlvReadBuffer reader(data, static_cast<uint32_t>(size));
  // Walks the buffer the way a message reader does: a key, then the field.
  uint64_t sum = 0;
  for (int fields = 0; fields < 4096 && reader.position() < reader.length();
       ++fields) {
    uint32_t key = 0;
    if (reader.ReadVarint32(&key) != 0) break;
    uint64_t value = 0;
    const uint32_t wire = key & 7;
    int rc = wire == velk::share::kTlvWireVarint ? reader.ReadVarint64(&value)
                                                 : reader.SkipField(wire);
    if (rc != 0) break;
    sum += value;
  }
  return sum == 1;
}
