/*
 * Builds and reads the 20-byte big-endian head and lays message bodies behind it. Both packers
 * work in the same order: serialise the body at offset 20, take its size from the serialiser, fill
 * in the lengths, then have Pack write the head in front. Unpack reverses only the head; cutting
 * out the body, second part and payload is left to the caller. One length rule, pkg_len covering
 * the head, body and second part, is checked on writing and on reading.
 */
#include "p2p/relay/relay_pkg_head.h"

#include <google/protobuf/message_lite.h>

#include <bit>
#include <climits>
#include <cstring>

#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {

template <typename T>
T ToFromNetwork(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    // Both shifts are done in int, so the cast is what drops the bits above 16: 0x3B87 gives
    // 0x873B.
    return static_cast<T>((value >> 8) | (value << 8));
  } else {
    return __builtin_bswap32(value);
  }
}

// Swapping bytes twice restores the value, so this one function serves both directions:
// Pack(nullptr) to network order and Unpack(nullptr) back.
void ConvertInPlace(RelayPkgHead* head) {
  head->magic = ToFromNetwork(head->magic);
  head->cmd = ToFromNetwork(head->cmd);
  head->reserved = ToFromNetwork(head->reserved);
  head->pkg_len = ToFromNetwork(head->pkg_len);
  head->body_len = ToFromNetwork(head->body_len);
  head->ext_len = ToFromNetwork(head->ext_len);
  head->reserved2 = ToFromNetwork(head->reserved2);
}

// Whatever pkg_len holds beyond this sum is the payload, so the rule keeps that remainder from
// going negative. With body_len 6 and ext_len 4, 30 is accepted as no payload and 29 is refused.
bool LengthsConsistent(const RelayPkgHead& head) {
  return head.pkg_len >=
         uint64_t{kRelayPkgHeadLen} + head.body_len + head.ext_len;
}

// Shifting byte by byte gives big-endian output on any host and needs no alignment of the target.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void Put32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
uint16_t Get16(const uint8_t* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}
uint32_t Get32(const uint8_t* at) {
  // Each byte is widened to unsigned first; a top byte of 0x80 or more shifted by 24 as an int
  // would reach the sign bit.
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
         (uint32_t{at[2]} << 8) | at[3];
}

// Room for the body behind the head: never more than a 16-bit body length
// can describe, so body_len never wraps.
int BodyRoom(uint32_t capacity) {
  // -1 means not even the head fits, which differs from 0, where an empty body still fits.
  if (capacity < kRelayPkgHeadLen) return -1;
  const uint32_t room = capacity - kRelayPkgHeadLen;
  return static_cast<int>(room > UINT16_MAX ? UINT16_MAX : room);
}

// Serialises `body` at offset 20; false when it does not fit.
bool SerialiseBody(const google::protobuf::MessageLite& body, uint8_t* buffer,
                   int room) {
  // The sign test must come first, because -1 cast to size_t would pass as an enormous room.
  // ByteSizeLong also stores the size that the packers later read with GetCachedSize.
  if (room < 0 || body.ByteSizeLong() > static_cast<size_t>(room)) return false;
  return body.SerializeToArray(buffer + kRelayPkgHeadLen, room);
}

int NeedLen(const google::protobuf::MessageLite& body) {
  const size_t size = body.ByteSizeLong();
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

int RelayPkgHead::Pack(uint8_t* destination) {
  if (!LengthsConsistent(*this)) return kRelayHeadBadLength;
  if (destination == nullptr) {
    // From here on the fields hold network-order values, so they must go through Unpack(nullptr)
    // before being read as numbers again.
    ConvertInPlace(this);
    return static_cast<int>(kRelayPkgHeadLen);
  }
  Put16(destination, magic);
  Put16(destination + 2, cmd);
  Put32(destination + 4, reserved);
  Put32(destination + 8, pkg_len);
  Put16(destination + 12, body_len);
  Put16(destination + 14, ext_len);
  Put32(destination + 16, reserved2);
  return static_cast<int>(kRelayPkgHeadLen);
}

int RelayPkgHead::Unpack(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) {
    ConvertInPlace(this);
  } else {
    if (length < kRelayPkgHeadLen) return kRelayHeadShort;
    magic = Get16(buffer);
    cmd = Get16(buffer + 2);
    reserved = Get32(buffer + 4);
    pkg_len = Get32(buffer + 8);
    body_len = Get16(buffer + 12);
    ext_len = Get16(buffer + 14);
    reserved2 = Get32(buffer + 16);
  }
  // The fields are already overwritten or converted when a check fails, so after an error the
  // object holds the rejected head.
  if (magic != kRelayPkgMagic) return kRelayHeadBadMagic;
  if (!LengthsConsistent(*this)) return kRelayHeadBadLength;
  return static_cast<int>(kRelayPkgHeadLen);
}

int DoPackPkgCmd(uint16_t cmd, const google::protobuf::MessageLite& body,
                 uint8_t* buffer, uint32_t capacity) {
  RelayPkgHead head;
  head.cmd = cmd;
  // A null buffer becomes room -1, so SerialiseBody refuses before it forms an address from it.
  const int room = buffer == nullptr ? -1 : BodyRoom(capacity);
  if (!SerialiseBody(body, buffer, room)) {
    VELK_LOGF_ERROR(
        "[DoPackPkg]The cmd_body pack fail: cmd=%hu, BuffLen=%u, NeedLen=%d",
        cmd, capacity < kRelayPkgHeadLen ? 0u : capacity - kRelayPkgHeadLen,
        NeedLen(body));
    return -1;
  }
  // The cast cannot cut the size, since BodyRoom caps the room at 65535.
  head.body_len = static_cast<uint16_t>(body.GetCachedSize());
  head.pkg_len = kRelayPkgHeadLen + head.body_len;
  const int packed = head.Pack(buffer);
  if (packed <= 0) {
    VELK_LOGF_ERROR(
        "[DoPackPkg]The head pack fail: ret=%d, cmd=%hu, pkg_len=%u, "
        "body_len=%u, HeadBuffLen=%u",
        packed, cmd, head.pkg_len, unsigned{head.body_len}, kRelayPkgHeadLen);
    return -1;
  }
  return static_cast<int>(head.pkg_len);
}

int DoPackPkgEx(uint16_t cmd, const google::protobuf::MessageLite& body,
                const void* ext, uint16_t ext_len, const void* payload,
                uint32_t payload_len, uint8_t* buffer, uint32_t capacity) {
  RelayPkgHead head;
  head.cmd = cmd;
  head.ext_len = ext_len;
  if ((ext_len != 0 && ext == nullptr) ||
      (payload_len != 0 && payload == nullptr)) {
    VELK_LOGF_ERROR(
        "[DoPackPkgEx] Invalid body len with NULL data: cmd=%hu, "
        "body_len=%hu:%u, BuffLen=%u",
        cmd, ext_len, payload_len, capacity);
    return -1;
  }
  const int room = buffer == nullptr ? -1 : BodyRoom(capacity);
  if (!SerialiseBody(body, buffer, room)) {
    VELK_LOGF_ERROR(
        "[DoPackPkgEx] The cmd_body pack fail: cmd=%hu, body_len=%hu:%u, "
        "BuffLen=%u, NeedLen=%d",
        cmd, ext_len, payload_len,
        capacity < kRelayPkgHeadLen ? 0u : capacity - kRelayPkgHeadLen,
        NeedLen(body));
    return -1;
  }
  head.body_len = static_cast<uint16_t>(body.GetCachedSize());
  // Summed wide: a payload near 4 GiB must not wrap into a small package.
  const uint64_t total =
      uint64_t{kRelayPkgHeadLen} + head.body_len + ext_len + payload_len;
  // The INT_MAX limit exists because the length is returned as an int, where negative values mean
  // failure.
  if (total > capacity || total > INT_MAX) {
    VELK_LOGF_ERROR(
        "[DoPackPkgEx] The pack fail for buff is too littie: cmd=%hu, "
        "pkg_len=%llu, body_len=%hu:%hu:%u, BuffLen=%u",
        cmd, static_cast<unsigned long long>(total), head.body_len, ext_len,
        payload_len, capacity);
    return -1;
  }
  head.pkg_len = static_cast<uint32_t>(total);
  // With a 40-byte body the second part starts at offset 60; 4 bytes of it put the payload at 64.
  uint8_t* at = buffer + kRelayPkgHeadLen + head.body_len;
  // Zero lengths skip the copy because a null pointer is allowed with them, and memcpy requires
  // valid pointers even for zero bytes.
  if (ext_len != 0) {
    std::memcpy(at, ext, ext_len);
    at += ext_len;
  }
  if (payload_len != 0) std::memcpy(at, payload, payload_len);
  const int packed = head.Pack(buffer);
  if (packed <= 0) {
    VELK_LOGF_ERROR(
        "[DoPackPkgEx] The head pack fail: ret=%d, cmd=%hu, pkg_len=%u, "
        "body_len=%hu:%hu:%u, HeadBuffLen=%u",
        packed, cmd, head.pkg_len, head.body_len, ext_len, payload_len,
        kRelayPkgHeadLen);
    return -1;
  }
  return static_cast<int>(head.pkg_len);
}

}  // namespace velk::service
