/*
 * Decodes big-endian integers and base-128 varints from the caller's array. The typed reads are
 * thin wrappers around ReadBig and ReadVarint, which work in 64 bits and move position_ only once
 * the whole value is accepted. SkipField reuses the same reads to step over a value without
 * returning it.
 */
#include "sdk/modules/velk_share/codec/tlv_read_buffer.h"

#include "sdk/modules/velk_share/codec/tlv_write_buffer.h"

namespace velk::share {

int TlvReadBuffer::ReadBig(uint32_t width, uint64_t* out) {
  if (Left() < width) return kTlvShort;
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i)
    value = (value << 8) | data_[position_ + i];
  position_ += width;
  *out = value;
  return kTlvOk;
}

// Takes 7 value bits per byte, lowest group first, until a byte has its top bit clear.
int TlvReadBuffer::ReadVarint(uint32_t width, uint64_t* out) {
  *out = 0;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t max = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  uint64_t value = 0;
  for (uint32_t i = 0; i < Left(); ++i) {
    const uint8_t byte = data_[position_ + i];
    const uint64_t bits = byte & 0x7F;
    const uint32_t shift = 7 * i;
    // The largest group that still fits at this shift. For width 16 the third byte has shift 14
    // and room 65535 >> 14 = 3, so 0x03 passes and 0x04 is refused.
    const uint64_t room = shift < 64 ? max >> shift : 0;
    if (bits > room) return kTlvShort;
    // Zero groups at shift 64 or more get this far and must not be shifted.
    if (bits != 0) value |= bits << shift;
    if ((byte & 0x80) == 0) {
      position_ += i + 1;
      *out = value;
      return kTlvOk;
    }
  }
  return kTlvShort;  // no byte, or the last one still says "more"
}

int TlvReadBuffer::ReadUInt8(uint8_t* out) {
  uint64_t v;
  const int rc = ReadBig(1, &v);
  // ReadBig leaves v unset when it fails, so v may be copied only on success.
  if (rc == kTlvOk) *out = static_cast<uint8_t>(v);
  return rc;
}

int TlvReadBuffer::ReadUInt16(uint16_t* out) {
  uint64_t v;
  const int rc = ReadBig(2, &v);
  if (rc == kTlvOk) *out = static_cast<uint16_t>(v);
  return rc;
}

int TlvReadBuffer::ReadUInt32(uint32_t* out) {
  uint64_t v;
  const int rc = ReadBig(4, &v);
  if (rc == kTlvOk) *out = static_cast<uint32_t>(v);
  return rc;
}

int TlvReadBuffer::ReadUInt64(uint64_t* out) { return ReadBig(8, out); }

// ReadVarint zeroes v before it reads, so a failed call stores 0 here, whereas the fixed-width
// reads leave *out alone.
int TlvReadBuffer::ReadVarint16(uint16_t* out) {
  uint64_t v;
  const int rc = ReadVarint(16, &v);
  *out = static_cast<uint16_t>(v);
  return rc;
}

int TlvReadBuffer::ReadVarint32(uint32_t* out) {
  uint64_t v;
  const int rc = ReadVarint(32, &v);
  *out = static_cast<uint32_t>(v);
  return rc;
}

int TlvReadBuffer::ReadVarint64(uint64_t* out) { return ReadVarint(64, out); }

int TlvReadBuffer::SkipBytes(uint32_t count) {
  if (Left() < count) return kTlvShort;
  position_ += count;
  return kTlvOk;
}

int TlvReadBuffer::SkipField(uint32_t wire_type) {
  switch (wire_type) {
    case kTlvWireVarint: {
      uint64_t ignored;
      return ReadVarint64(&ignored);
    }
    case kTlvWireFixed8:
      return SkipBytes(1);
    case kTlvWireFixed16:
      return SkipBytes(2);
    case kTlvWireFixed32:
      return SkipBytes(4);
    case kTlvWireFixed64:
      return SkipBytes(8);
    case kTlvWireLengthDelimited: {
      uint32_t count;
      const int rc = ReadUInt32(&count);
      if (rc != kTlvOk) return rc;
      return SkipBytes(count);
    }
    default:
      return kTlvBadWireType;
  }
}

}  // namespace velk::share
