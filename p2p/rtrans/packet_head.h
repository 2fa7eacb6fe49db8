// The head every datagram of the reliable transport starts with: sequence,
// flags, the sub-package length and the optional extension items (cumulative
// acknowledgement, RTT stamps, a lost-packet request). Both builds of the
// transport share it. Multi-byte fields travel big-endian.
#ifndef VELK_P2P_RTRANS_PACKET_HEAD_H_
#define VELK_P2P_RTRANS_PACKET_HEAD_H_

#include <cstdint>

namespace rtrans_core {

inline constexpr uint16_t kFlagData = 0x01;
inline constexpr uint16_t kFlagReliable = 0x02;
inline constexpr uint16_t kFlagBig = 0x04;
inline constexpr uint16_t kFlagExtension = 0x08;
inline constexpr uint16_t kFlagReserved16 = 0x10;
inline constexpr uint16_t kFlagAck = 0x20;
inline constexpr uint16_t kFlagRtt = 0x40;
inline constexpr uint16_t kFlagLostRequest = 0x80;

inline constexpr uint32_t kFixedHeadSize = 8;

// The reserved item's value in a packet of the fast form. Such a packet
// carries a block of three u32 after the known items: the sender's stream
// id (drawn per connection), its stream generation (counts renumberings of
// its reliable stream), and a CRC-32 of the whole datagram taken with that
// last field zero. Readers of the older form skip the block as items they
// do not know.
inline constexpr uint16_t kFastFormMark = 0xFA57;
inline constexpr uint32_t kFastBlockSize = 12;

// A plain record of host-order values; it owns nothing and, after a read,
// points into the bytes it was read from.
struct RtransPacketHead {
  enum Kind : uint8_t { kKindNone = 0, kKindReliable = 1, kKindBig = 2 };

  uint32_t packet_seq = 0;
  uint16_t flags = 0;
  uint16_t length = 0;  // of the sub-package behind the head
  uint8_t kind = kKindNone;
  uint8_t ext_len = 0;

  bool has_reserved16 = false;
  uint16_t reserved16 = 0;
  bool has_ack = false;
  uint32_t ack_seq = 0;
  bool has_rtt = false;
  uint32_t send_time = 0;
  uint32_t echo_time = 0;
  uint32_t hold_time = 0;
  bool has_lost_request = false;
  uint32_t lost_seq_begin = 0;
  uint8_t lost_count = 0;
  // The fast form's block (present with the mark only).
  bool has_checksum = false;
  uint32_t stream_id = 0;
  uint32_t stream_gen = 0;
  uint32_t checksum = 0;

  // Set by a successful Unserialize: the sub-package's first byte.
  const uint8_t* sub_package = nullptr;

  // The head's size on the wire with the items present now.
  uint32_t Size() const;
  // Where the checksum field lies in the datagram (with has_checksum).
  uint32_t ChecksumOffset() const { return Size() - 4; }

  // Reads a head from `size` bytes. False for fewer than 8 bytes, an
  // extension flag without its length byte, an extension and sub-package
  // longer than what follows, or an item that does not fit the extension.
  // Item flags are looked at only with the extension flag; bytes past the
  // sub-package are ignored.
  bool Unserialize(const uint8_t* data, uint32_t size);

  // Writes the head for a sub-package of `sub_length` bytes into `buffer`:
  // adds the flag of each present item, sets the extension flag and
  // `ext_len`, and `length`. Answers the head size, or 0 when head and
  // sub-package do not fit `capacity` (or the sub-package passes 65535).
  uint32_t Serialize(uint8_t* buffer, uint32_t capacity, uint32_t sub_length);
};

// Big-endian field helpers shared by the transport's codecs.
inline void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}
inline uint32_t GetU32(const uint8_t* at) {
  return (static_cast<uint32_t>(at[0]) << 24) |
         (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_PACKET_HEAD_H_
