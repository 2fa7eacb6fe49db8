/*
 * Encodes big-endian integers and base-128 varints into the caller's array. The typed writes all
 * go through WriteBig or WriteVarint, which advance used_ only after the whole value is stored. A
 * length that is not known yet is handled in two steps: ReserveUInt32 leaves a gap and
 * WriteUInt32At fills it.
 */
#include "sdk/modules/velk_share/codec/tlv_write_buffer.h"

namespace velk::share {

int TlvWriteBuffer::WriteBig(uint64_t value, uint32_t width) {
  if (Free() < width) return kTlvNoSpace;
  for (uint32_t i = 0; i < width; ++i) {
    // The highest byte goes first: 0x1234 with width 2 is shifted by 8 for 0x12, then by 0 for
    // 0x34.
    data_[used_ + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
  used_ += width;
  return kTlvOk;
}

// 300 leaves 0x2C with 2 still to come, so it is stored as 0xAC, 0x02. The test for zero comes
// after the store, so the value 0 still takes one byte.
int TlvWriteBuffer::WriteVarint(uint64_t value) {
  uint32_t i = 0;
  while (true) {
    if (i >= Free()) return kTlvNoSpace;  // bytes stored so far stay unused
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    data_[used_ + i] = byte;
    ++i;
    if (value == 0) break;
  }
  used_ += i;
  return kTlvOk;
}

int TlvWriteBuffer::WriteUInt8(uint8_t value) { return WriteBig(value, 1); }
int TlvWriteBuffer::WriteUInt16(uint16_t value) { return WriteBig(value, 2); }
int TlvWriteBuffer::WriteUInt32(uint32_t value) { return WriteBig(value, 4); }
int TlvWriteBuffer::WriteUInt64(uint64_t value) { return WriteBig(value, 8); }
int TlvWriteBuffer::WriteVarint16(uint16_t value) { return WriteVarint(value); }
int TlvWriteBuffer::WriteVarint32(uint32_t value) { return WriteVarint(value); }
int TlvWriteBuffer::WriteVarint64(uint64_t value) { return WriteVarint(value); }

int TlvWriteBuffer::ReserveUInt32() {
  if (Free() < 4) return kTlvNoSpace;
  used_ += 4;
  return kTlvOk;
}

int TlvWriteBuffer::WriteUInt32At(uint32_t value, uint32_t position) {
  // The first test keeps the unsigned subtraction from wrapping. The limit is capacity_, not
  // used_, so a position past the written bytes is accepted too.
  if (position > capacity_ || capacity_ - position < 4) return kTlvNoSpace;
  for (uint32_t i = 0; i < 4; ++i) {
    data_[position + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
  }
  return kTlvOk;
}

}  // namespace velk::share
