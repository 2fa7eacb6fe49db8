// Classic STUN messages (RFC 3489): the Binding Requests the NAT type check
// sends and the answers it reads, and the Binding Responses the sandbox's
// STUN server sends back. Only IPv4 addresses exist here.
#ifndef VELK_P2P_RELAY_STUN_MESSAGE_H_
#define VELK_P2P_RELAY_STUN_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::service {

inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;

inline constexpr uint16_t kStunAttrMappedAddress = 0x0001;
inline constexpr uint16_t kStunAttrResponseAddress = 0x0002;
inline constexpr uint16_t kStunAttrChangeRequest = 0x0003;
inline constexpr uint16_t kStunAttrSourceAddress = 0x0004;
inline constexpr uint16_t kStunAttrChangedAddress = 0x0005;
inline constexpr uint16_t kStunAttrUsername = 0x0006;
inline constexpr uint16_t kStunAttrPassword = 0x0007;
inline constexpr uint16_t kStunAttrMessageIntegrity = 0x0008;
inline constexpr uint16_t kStunAttrErrorCode = 0x0009;
inline constexpr uint16_t kStunAttrUnknownAttributes = 0x000A;
inline constexpr uint16_t kStunAttrReflectedFrom = 0x000B;
// A flag of a later revision that servers may send; taken, never acted on.
inline constexpr uint16_t kStunAttrXorOnly = 0x0021;

inline constexpr uint32_t kStunChangeIp = 0x4;
inline constexpr uint32_t kStunChangePort = 0x2;

inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kStunIdSize = 16;
// The longest username, password or error reason kept.
inline constexpr size_t kStunMaxText = 128;
inline constexpr size_t kStunMaxUnknownAttributes = 8;

// An IPv4 address and port, both in host order.
struct StunAddress {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const StunAddress&) const = default;
};

struct StunErrorCode {
  uint8_t error_class = 0;  // the hundreds
  uint8_t number = 0;       // the rest
  std::string reason;
};

// One message: its header and the attributes it holds (`has_...`).
struct StunMessage {
  uint16_t type = 0;
  uint16_t length = 0;  // the header's attribute length as read or written
  uint8_t id[kStunIdSize] = {};

  bool has_mapped_address = false;
  StunAddress mapped_address;
  bool has_response_address = false;
  StunAddress response_address;
  bool has_change_request = false;
  uint32_t change_request = 0;
  bool has_source_address = false;
  StunAddress source_address;
  bool has_changed_address = false;
  StunAddress changed_address;
  bool has_username = false;
  std::string username;
  bool has_password = false;
  std::string password;
  bool has_message_integrity = false;
  uint8_t message_integrity[20] = {};
  bool has_error_code = false;
  StunErrorCode error_code;
  bool has_unknown_attributes = false;
  std::vector<uint16_t> unknown_attributes;
  bool has_reflected_from = false;
  StunAddress reflected_from;
  bool has_xor_only = false;
};

// A Binding Request with only a CHANGE-REQUEST attribute (`change_ip` and
// `change_port` set its flags) and `id` as its transaction ID.
StunMessage StunBuildBindingRequest(const uint8_t (&id)[kStunIdSize],
                                    bool change_ip, bool change_port);

// Writes `message` into `buffer` (`capacity` bytes): the header, then the
// attributes it holds in the order of their type numbers. The length
// written, or 0 when it does not fit, when a text or list is too long, or
// when the message carries a password or MESSAGE-INTEGRITY: this side holds
// no key to compute the HMAC with, and a made-up one must never leave.
size_t StunMsgEncode(const StunMessage& message, uint8_t* buffer,
                     size_t capacity);

// Reads a datagram into `*message` (reset first). False for fewer than 20
// bytes (nothing read). Otherwise the header is always taken, and the
// attributes only when the datagram is exactly 20 bytes plus the header's
// length. Reading stops at an attribute that runs past the end, an address
// whose length is not 8 or whose family is not IPv4, any other attribute
// whose length does not suit its type, and an attribute type below 0x8000
// that is not known; unknown types from 0x8000 up are skipped (to the next
// 4-byte boundary). What was read before a stop stays. True only when the
// whole message was read.
bool StunMsgDecode(const uint8_t* data, size_t length, StunMessage* message);

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_STUN_MESSAGE_H_
