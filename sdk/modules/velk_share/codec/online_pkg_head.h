// The fixed 38-byte head in front of every package the direct P2P mode
// exchanges with the NAT online servers, in network byte order. The body,
// a serialised protobuf message, follows at offset head_length.
#ifndef VELK_SHARE_CODEC_ONLINE_PKG_HEAD_H_
#define VELK_SHARE_CODEC_ONLINE_PKG_HEAD_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace velk::share {

inline constexpr uint32_t kOnlinePkgMagic = 0x643C82E9;
inline constexpr uint16_t kOnlinePkgVersion = 1;
inline constexpr uint16_t kOnlinePkgHeadLength = 38;

inline constexpr int kOnlinePkgShort = -3;      // fewer bytes than the head
inline constexpr int kOnlinePkgBadLength = -4;  // head length wrong for version
inline constexpr int kOnlinePkgBadVersion = -5;  // version 0
inline constexpr int kOnlinePkgBadMagic = -6;

// A plain value, one thread at a time. The fields hold host values; Pack
// writes their wire form into the head's own 38 bytes (wire()).
struct OnlinePkgHead {
  // Magic, version 1, head length 38, everything else 0.
  OnlinePkgHead();

  // Sets version 1 and head length 38, writes wire() and returns 38.
  int Pack();

  // Reads the nine fields from `buffer` (from wire() when null) and checks
  // them against `length` (38 when no buffer is given). The head length on
  // success, else a negative code.
  int Unpack(const uint8_t* buffer, size_t length);

  // 0 when the head is acceptable with `available` bytes at hand.
  int Check(size_t available) const;

  const std::array<uint8_t, kOnlinePkgHeadLength>& wire() const {
    return wire_;
  }

  uint32_t magic;
  uint16_t version;
  uint16_t head_length;
  uint32_t body_length;
  uint32_t reserved;
  uint16_t command;
  uint32_t seq;
  uint64_t skey;
  uint64_t msg_id;

 private:
  std::array<uint8_t, kOnlinePkgHeadLength> wire_{};
};

}  // namespace velk::share

#endif  // VELK_SHARE_CODEC_ONLINE_PKG_HEAD_H_
