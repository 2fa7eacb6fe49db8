// Writes a STUN message into a fixed buffer, field by field: the library's
// encoder and the STUN server stand-in's answers of the current form both
// write through it.
#ifndef VELK_P2P_RELAY_STUN_WRITER_H_
#define VELK_P2P_RELAY_STUN_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "p2p/relay/stun_message.h"

namespace velk::service {

inline constexpr uint8_t kStunFamilyIpv4 = 1;
inline constexpr uint16_t kStunAddressLength = 8;

// A write that does not fit marks the writer failed and writes nothing more.
class StunWriter {
 public:
  StunWriter(uint8_t* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity) {}

  void Bytes(const void* data, size_t size) {
    if (failed_ || capacity_ - used_ < size) {
      failed_ = true;
      return;
    }
    if (size > 0) std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                          uint8_t(v)};
    Bytes(b, 4);
  }
  // The header, with a length that Finish fills in.
  void Header(uint16_t type, const uint8_t (&id)[kStunIdSize]) {
    U16(type);
    U16(0);
    Bytes(id, kStunIdSize);
  }
  // An IPv4 address attribute: reserved byte, family 1, port, address.
  void Address(uint16_t type, const StunAddress& address) {
    U16(type);
    U16(kStunAddressLength);
    U8(0);
    U8(kStunFamilyIpv4);
    U16(address.port);
    U32(address.ip);
  }
  // Texts are padded with zero bytes to a multiple of 4, as the attribute
  // lengths of the first revision must be.
  void Text(uint16_t type, const std::string& text) {
    const size_t padded = (text.size() + 3) & ~size_t{3};
    U16(type);
    U16(static_cast<uint16_t>(padded));
    Bytes(text.data(), text.size());
    for (size_t i = text.size(); i < padded; ++i) U8(0);
  }

  // Writes the header's length: the message's size, or 0 when a write did
  // not fit, no header was written or the attributes pass 0xFFFF bytes.
  size_t Finish() {
    if (failed_ || used_ < kStunHeaderSize ||
        used_ - kStunHeaderSize > 0xFFFF) {
      return 0;
    }
    const size_t length = used_ - kStunHeaderSize;
    buffer_[2] = static_cast<uint8_t>(length >> 8);
    buffer_[3] = static_cast<uint8_t>(length);
    return used_;
  }

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_STUN_WRITER_H_
