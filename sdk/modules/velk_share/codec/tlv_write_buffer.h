// Cursor that writes the primitive encodings of the NAT channel's TLV
// messages into a caller-owned array: big-endian fixed-width integers,
// base-128 varints and a length reserved now and filled in later.
#ifndef VELK_SHARE_CODEC_TLV_WRITE_BUFFER_H_
#define VELK_SHARE_CODEC_TLV_WRITE_BUFFER_H_

#include <cstdint>

namespace velk::share {

inline constexpr int kTlvOk = 0;
inline constexpr int kTlvNoSpace = -1;

// Every write returns kTlvOk, or kTlvNoSpace with used() unchanged when the
// value does not fit. Owns no memory; one thread at a time.
class TlvWriteBuffer {
 public:
  TlvWriteBuffer(uint8_t* data, uint32_t capacity)
      : data_(data), capacity_(capacity) {}

  int WriteUInt8(uint8_t value);
  int WriteUInt16(uint16_t value);
  int WriteUInt32(uint32_t value);
  int WriteUInt64(uint64_t value);
  int WriteVarint16(uint16_t value);
  int WriteVarint32(uint32_t value);
  int WriteVarint64(uint64_t value);

  // Skips 4 bytes for a value that WriteUInt32At fills in afterwards.
  int ReserveUInt32();
  // Writes 4 big-endian bytes at `position`; used() does not change.
  int WriteUInt32At(uint32_t value, uint32_t position);

  uint8_t* data() const { return data_; }
  uint32_t used() const { return used_; }
  uint32_t capacity() const { return capacity_; }

 private:
  uint32_t Free() const { return used_ < capacity_ ? capacity_ - used_ : 0; }
  int WriteBig(uint64_t value, uint32_t width);
  int WriteVarint(uint64_t value);

  uint8_t* data_;
  uint32_t used_ = 0;
  uint32_t capacity_;
};

}  // namespace velk::share

#endif  // VELK_SHARE_CODEC_TLV_WRITE_BUFFER_H_
