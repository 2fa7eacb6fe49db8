// Cursor that reads the primitive encodings of the NAT channel's TLV
// messages from a caller-owned array, and skips fields it does not know.
#ifndef VELK_SHARE_CODEC_TLV_READ_BUFFER_H_
#define VELK_SHARE_CODEC_TLV_READ_BUFFER_H_

#include <cstdint>

namespace velk::share {

inline constexpr int kTlvShort = -2;         // too short, or not a valid value
inline constexpr int kTlvBadWireType = -35;  // SkipField of an unknown type

// Wire types of SkipField: a varint, 1, 2, 4 or 8 bytes, or a 32-bit
// big-endian length followed by that many bytes.
enum TlvWireType : uint32_t {
  kTlvWireVarint = 0,
  kTlvWireFixed8 = 1,
  kTlvWireFixed16 = 2,
  kTlvWireFixed32 = 3,
  kTlvWireFixed64 = 4,
  kTlvWireLengthDelimited = 5,
};

// Every read returns 0, or kTlvShort with position() unchanged (except that
// a length-delimited SkipField whose bytes are short has moved past the
// length). Owns no memory; one thread at a time.
class TlvReadBuffer {
 public:
  TlvReadBuffer(const uint8_t* data, uint32_t length)
      : data_(data), length_(length) {}

  int ReadUInt8(uint8_t* out);
  int ReadUInt16(uint16_t* out);
  int ReadUInt32(uint32_t* out);
  int ReadUInt64(uint64_t* out);
  // A varint whose value bits do not fit the width is refused; zero bytes
  // beyond the width (an overlong small value) are accepted.
  int ReadVarint16(uint16_t* out);
  int ReadVarint32(uint32_t* out);
  int ReadVarint64(uint64_t* out);

  int SkipBytes(uint32_t count);
  int SkipField(uint32_t wire_type);

  uint32_t position() const { return position_; }
  uint32_t length() const { return length_; }

 private:
  uint32_t Left() const {
    return position_ < length_ ? length_ - position_ : 0;
  }
  int ReadBig(uint32_t width, uint64_t* out);
  int ReadVarint(uint32_t width, uint64_t* out);

  const uint8_t* data_;
  uint32_t position_ = 0;
  uint32_t length_;
};

}  // namespace velk::share

#endif  // VELK_SHARE_CODEC_TLV_READ_BUFFER_H_
