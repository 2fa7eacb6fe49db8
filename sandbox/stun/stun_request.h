// The STUN server stand-in's reading of a Binding Request in either form:
// the classic one the library's NAT type check sends, and the current one
// of standard clients (the magic cookie after the length, XOR-MAPPED-ADDRESS
// in the answer, and a 420 error with UNKNOWN-ATTRIBUTES for an attribute
// of the comprehension-required range the server does not know). Only
// IPv4 exists here.
#ifndef VELK_SANDBOX_STUN_STUN_REQUEST_H_
#define VELK_SANDBOX_STUN_STUN_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p/relay/stun_message.h"

namespace velk::sandbox {

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr uint16_t kStunAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kStunAttrResponseOrigin = 0x802B;
inline constexpr uint16_t kStunAttrOtherAddress = 0x802C;
// The most unknown attribute types one 420 names; a request naming more
// gets the first ones.
inline constexpr size_t kStunMaxUnknownNamed =
    service::kStunMaxUnknownAttributes;

// A Binding Request as the stand-in reads it.
struct StunRequest {
  uint8_t id[service::kStunIdSize] = {};  // the whole 16 bytes after length
  bool cookie = false;  // the current form: the id starts with the cookie
  bool has_change_request = false;
  uint32_t change_request = 0;
  // Comprehension-required types (below 0x8000) it does not know, in the
  // order they came, each once.
  std::vector<uint16_t> unknown_required;
};

// Reads `data` (`size` bytes). False, with nothing to answer, unless it is a
// Binding Request whose header length is a multiple of 4 matching the
// datagram exactly and whose attributes (each padded to 4 bytes) end where
// the datagram ends; a CHANGE-REQUEST must be 4 bytes long.
bool ReadStunRequest(const uint8_t* data, size_t size, StunRequest* request);

// The addresses a success answer tells.
struct StunAnswerAddresses {
  service::StunAddress mapped;   // the request's source as the NAT maps it
  service::StunAddress origin;   // the socket the answer leaves from
  service::StunAddress changed;  // the other address and port
};

// Writes the success answer to `request` into `buffer` (`capacity` bytes):
// the classic form (MAPPED-, SOURCE- and CHANGED-ADDRESS) for a classic
// request; XOR-MAPPED-ADDRESS, MAPPED-ADDRESS, RESPONSE-ORIGIN and
// OTHER-ADDRESS for one with the cookie. The length, or 0 when it does not
// fit.
size_t WriteStunSuccess(const StunRequest& request,
                        const StunAnswerAddresses& addresses, uint8_t* buffer,
                        size_t capacity);

// Writes the 420 error answer naming `request.unknown_required` (at most
// kStunMaxUnknownNamed of them) in the request's own form. The length, or 0
// when it does not fit.
size_t WriteStunUnknownAttributes(const StunRequest& request, uint8_t* buffer,
                                  size_t capacity);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_STUN_STUN_REQUEST_H_
