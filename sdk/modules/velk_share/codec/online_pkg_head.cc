/*
 * Converts the package head between host fields and its big-endian wire bytes. Pack and Unpack use
 * the same fixed offsets, so a layout change must be made in both. Unpack fills the fields first
 * and then lets Check judge them.
 */
#include "sdk/modules/velk_share/codec/online_pkg_head.h"

namespace velk::share {
namespace {

// Writes the highest byte first: 0x0102 with width 2 becomes 01 02.
void Put(uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

uint64_t Get(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

OnlinePkgHead::OnlinePkgHead()
    : magic(kOnlinePkgMagic),
      version(kOnlinePkgVersion),
      head_length(kOnlinePkgHeadLength),
      body_length(0),
      reserved(0),
      command(0),
      seq(0),
      skey(0),
      msg_id(0) {}

int OnlinePkgHead::Pack() {
  // Overwrites whatever an earlier Unpack left here, so a head is always sent as version 1; magic
  // is written as it stands.
  version = kOnlinePkgVersion;
  head_length = kOnlinePkgHeadLength;
  uint8_t* p = wire_.data();
  Put(p + 0, magic, 4);
  Put(p + 4, version, 2);
  Put(p + 6, head_length, 2);
  Put(p + 8, body_length, 4);
  Put(p + 12, reserved, 4);
  Put(p + 16, command, 2);
  Put(p + 18, seq, 4);
  Put(p + 22, skey, 8);
  Put(p + 30, msg_id, 8);
  return kOnlinePkgHeadLength;
}

int OnlinePkgHead::Unpack(const uint8_t* buffer, size_t length) {
  // Must precede the reads below, which touch all 38 bytes.
  if (buffer != nullptr && length < kOnlinePkgHeadLength) {
    return kOnlinePkgShort;
  }
  const uint8_t* p = buffer != nullptr ? buffer : wire_.data();
  const size_t available = buffer != nullptr ? length : kOnlinePkgHeadLength;
  magic = static_cast<uint32_t>(Get(p + 0, 4));
  version = static_cast<uint16_t>(Get(p + 4, 2));
  head_length = static_cast<uint16_t>(Get(p + 6, 2));
  body_length = static_cast<uint32_t>(Get(p + 8, 4));
  reserved = static_cast<uint32_t>(Get(p + 12, 4));
  command = static_cast<uint16_t>(Get(p + 16, 2));
  seq = static_cast<uint32_t>(Get(p + 18, 4));
  skey = Get(p + 22, 8);
  msg_id = Get(p + 30, 8);
  // On failure the fields already hold the rejected values.
  const int rc = Check(available);
  if (rc != 0) return rc;
  return head_length;
}

int OnlinePkgHead::Check(size_t available) const {
  if (magic != kOnlinePkgMagic) return kOnlinePkgBadMagic;
  if (version == kOnlinePkgVersion) {
    if (head_length != kOnlinePkgHeadLength) return kOnlinePkgBadLength;
    if (available < kOnlinePkgHeadLength) return kOnlinePkgShort;
    return 0;
  }
  if (version == 0) return kOnlinePkgBadVersion;
  // Later versions may grow the head; its body still starts at head_length.
  if (head_length < kOnlinePkgHeadLength) return kOnlinePkgBadLength;
  // A version 2 head of 40 bytes with 39 available ends here as too short.
  if (available < head_length) return kOnlinePkgShort;
  return 0;
}

}  // namespace velk::share
