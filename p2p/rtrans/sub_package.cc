// The transport's sub-package; see sub_package.h.
#include "p2p/rtrans/sub_package.h"

#include <cstring>

#include "p2p/rtrans/packet_head.h"

namespace rtrans_core {

// Converts between packet bytes and the record's fields, with both directions taking their offsets
// from SubPackageHeaderSize. Reading copies no game bytes: data points into the caller's buffer,
// which must outlive its use. When a fragment's count and index are cut off, the answer is false
// but the earlier fields are already overwritten.
bool RtransSubPackage::Unserialize(SubPackageForm form, const uint8_t* bytes,
                                   uint32_t length, bool big) {
  const uint32_t base = SubPackageHeaderSize(form, false);
  if (bytes == nullptr || length < base) return false;
  package_seq = GetU32(bytes);
  message_type = 0;
  message_flag = 0;
  if (form == SubPackageForm::kRelay) {
    message_type = GetU32(bytes + 4);
    message_flag = bytes[8];
  }
  uint32_t at = base;
  packet_count = 0;
  packet_index = 0;
  if (big) {
    if (length - at < 4) return false;
    packet_count = GetU16(bytes + at);
    packet_index = GetU16(bytes + at + 2);
    at += 4;
  }
  data_len = length - at;
  data = data_len != 0 ? bytes + at : nullptr;
  return true;
}

uint32_t RtransSubPackage::Serialize(SubPackageForm form, uint8_t* buffer,
                                     uint32_t capacity) const {
  const bool fragment = packet_count > 1;
  const uint32_t header = SubPackageHeaderSize(form, fragment);
  // The sum is taken in 64 bits because a data_len near 2^32 would wrap and pass the check. A
  // relay fragment with 100 data bytes needs 9 + 4 + 100 = 113.
  if (buffer == nullptr ||
      static_cast<uint64_t>(header) + data_len > capacity) {
    return 0;
  }
  PutU32(buffer, package_seq);
  if (form == SubPackageForm::kRelay) {
    PutU32(buffer + 4, message_type);
    buffer[8] = message_flag;
  }
  uint32_t at = SubPackageHeaderSize(form, false);
  if (fragment) {
    PutU16(buffer + at, packet_count);
    PutU16(buffer + at + 2, packet_index);
    at += 4;
  }
  if (data_len != 0) std::memcpy(buffer + at, data, data_len);
  return header + data_len;
}

}  // namespace rtrans_core
