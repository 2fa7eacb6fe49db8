// The 20-byte head of every relay-protocol package (relay servers, the relay
// cluster, ping servers, host-to-host packages), its wire conversion, the
// command numbers and the packers that lay a protobuf body, an optional
// second part and a payload behind it in a caller's buffer.
#ifndef VELK_P2P_RELAY_RELAY_PKG_HEAD_H_
#define VELK_P2P_RELAY_RELAY_PKG_HEAD_H_

#include <cstdint>

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace velk::service {

// The only commands that are sent or accepted.
enum RelayCmd : uint16_t {
  RELAY_CMD_P2P = 1,
  RELAY_CMD_PING_REQ = 100,
  RELAY_CMD_PING_RSP = 101,
  RELAY_CMD_CLUSTER_REQ = 10101,
  RELAY_CMD_CLUSTER_RSP = 10102,
  RELAY_CMD_USER_LOGIN_REQ = 10201,
  RELAY_CMD_USER_LOGIN_RSP = 10202,
  RELAY_CMD_USER_LOGOUT_REQ = 10203,
  RELAY_CMD_USER_HEARTBEAT_REQ = 10205,
  RELAY_CMD_USER_HEARTBEAT_RSP = 10206,
  RELAY_CMD_APPEND_USERS_REQ = 10207,
  RELAY_CMD_APPEND_USERS_RSP = 10208,
  RELAY_CMD_REMOVE_USERS_REQ = 10209,
  RELAY_CMD_REMOVE_USERS_RSP = 10210,
  RELAY_CMD_DATA_PKG = 10215,
  RELAY_CMD_USER_QUIT_NOTIFY = 10217,
  RELAY_CMD_EXCEPTION_NOTIFY = 10219,
};

inline constexpr uint16_t kRelayPkgMagic = 0x3B87;
inline constexpr uint32_t kRelayPkgHeadLen = 20;

// Head results besides the head length.
inline constexpr int kRelayHeadShort = -3;      // fewer than 20 bytes given
inline constexpr int kRelayHeadBadMagic = -6;   // magic is not 0x3B87
inline constexpr int kRelayHeadBadLength = -7;  // pkg_len below its parts

// Host-order values while filled or read; big-endian on the wire, in the
// order of the fields. A package is the head, the body (`body_len`), the
// second part (`ext_len`) and the payload (the rest of `pkg_len`).
struct RelayPkgHead {
  uint16_t magic = kRelayPkgMagic;
  uint16_t cmd = 0;
  uint32_t reserved = 0;  // written as 0, never read
  uint32_t pkg_len = 0;   // the whole package, head included
  uint16_t body_len = 0;
  uint16_t ext_len = 0;
  uint32_t reserved2 = 0;  // written as 0, never read

  // Writes the head to the 20 bytes at `destination` (the caller guarantees
  // them). Null: converts this object to network order in place. 20, or
  // kRelayHeadBadLength when pkg_len < 20 + body_len + ext_len (nothing
  // written, nothing converted).
  int Pack(uint8_t* destination);
  // Reads the head from the first 20 bytes of `buffer` into this object.
  // Null: converts this object from network order in place. Checks, in this
  // order: kRelayHeadShort (a buffer shorter than 20; nothing read),
  // kRelayHeadBadMagic, kRelayHeadBadLength; 20 on success. pkg_len is not
  // compared with `length`: a datagram receiver also checks
  // pkg_len <= bytes received, a stream receiver waits for pkg_len - 20 more.
  int Unpack(const uint8_t* buffer, uint32_t length);
};
static_assert(sizeof(RelayPkgHead) == kRelayPkgHeadLen);

// Packs `body` behind a head with `cmd` into `buffer` (`capacity` bytes):
// the package length (20 + body size), or -1 (logged at the error level) when
// the body does not fit the buffer or a 16-bit body length. The buffer's
// contents are undefined after a failure; nothing is to be sent then.
int DoPackPkgCmd(uint16_t cmd, const google::protobuf::MessageLite& body,
                 uint8_t* buffer, uint32_t capacity);

// The packer of one command, fixed at compile time.
template <uint16_t kCmd>
int DoPackPkg(const google::protobuf::MessageLite& body, uint8_t* buffer,
              uint32_t capacity) {
  return DoPackPkgCmd(kCmd, body, buffer, capacity);
}

// Packs `body`, then `ext_len` bytes of `ext`, then `payload_len` bytes of
// `payload` behind a head with `cmd`: the package length, or -1 (logged) when
// a non-zero length comes with a null pointer (checked before anything is
// written), the body does not fit, or the package would exceed `capacity`.
// A null pointer with length 0 is fine. Used for commands 10215 and 1.
int DoPackPkgEx(uint16_t cmd, const google::protobuf::MessageLite& body,
                const void* ext, uint16_t ext_len, const void* payload,
                uint32_t payload_len, uint8_t* buffer, uint32_t capacity);

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_PKG_HEAD_H_
