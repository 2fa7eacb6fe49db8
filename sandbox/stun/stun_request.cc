// The STUN server stand-in's request reading and answer writing; see
// stun_request.h.
#include "sandbox/stun/stun_request.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "p2p/relay/stun_writer.h"

namespace velk::sandbox {
namespace {

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Comprehension-required types a Binding Request may carry that this server
// takes (and, but for CHANGE-REQUEST, leaves unused): the classic set, and
// the later ones of authentication and NAT behaviour discovery. It never
// answers elsewhere than the request's source, so RESPONSE-ADDRESS and
// RESPONSE-PORT are read and not followed.
bool KnownRequired(uint16_t type) {
  switch (type) {
    case service::kStunAttrMappedAddress:
    case service::kStunAttrResponseAddress:
    case service::kStunAttrChangeRequest:
    case service::kStunAttrSourceAddress:
    case service::kStunAttrChangedAddress:
    case service::kStunAttrUsername:
    case service::kStunAttrPassword:
    case service::kStunAttrMessageIntegrity:
    case service::kStunAttrErrorCode:
    case service::kStunAttrUnknownAttributes:
    case service::kStunAttrReflectedFrom:
    case 0x0014:  // REALM
    case 0x0015:  // NONCE
    case kStunAttrXorMappedAddress:
    case 0x0026:  // PADDING
    case 0x0027:  // RESPONSE-PORT
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ReadStunRequest(const uint8_t* data, size_t size, StunRequest* request) {
  *request = StunRequest();
  if (data == nullptr || size < service::kStunHeaderSize) return false;
  const uint16_t type = Read16(data);
  const size_t length = Read16(data + 2);
  if (type != service::kStunBindingRequest || length % 4 != 0 ||
      length != size - service::kStunHeaderSize) {
    return false;
  }
  std::memcpy(request->id, data + 4, sizeof request->id);
  request->cookie = Read32(data + 4) == kStunMagicCookie;
  size_t at = service::kStunHeaderSize;
  while (at < size) {
    if (size - at < 4) return false;
    const uint16_t attr = Read16(data + at);
    const size_t attr_length = Read16(data + at + 2);
    const size_t padded = (attr_length + 3) / 4 * 4;
    at += 4;
    if (padded > size - at) return false;
    if (attr == service::kStunAttrChangeRequest) {
      if (attr_length != 4) return false;
      request->has_change_request = true;
      request->change_request = Read32(data + at);
    } else if (attr < 0x8000 && !KnownRequired(attr) &&
               request->unknown_required.size() < kStunMaxUnknownNamed &&
               std::find(request->unknown_required.begin(),
                         request->unknown_required.end(),
                         attr) == request->unknown_required.end()) {
      request->unknown_required.push_back(attr);
    }
    at += padded;
  }
  return true;
}

size_t WriteStunSuccess(const StunRequest& request,
                        const StunAnswerAddresses& addresses, uint8_t* buffer,
                        size_t capacity) {
  if (!request.cookie) {
    // The classic answer, as the library's NAT type check reads it.
    service::StunMessage response;
    response.type = service::kStunBindingResponse;
    std::memcpy(response.id, request.id, sizeof response.id);
    response.has_mapped_address = true;
    response.mapped_address = addresses.mapped;
    response.has_source_address = true;
    response.source_address = addresses.origin;
    response.has_changed_address = true;
    response.changed_address = addresses.changed;
    return service::StunMsgEncode(response, buffer, capacity);
  }
  service::StunWriter out(buffer, capacity);
  out.Header(service::kStunBindingResponse, request.id);
  out.Address(kStunAttrXorMappedAddress,
              {addresses.mapped.ip ^ kStunMagicCookie,
               static_cast<uint16_t>(addresses.mapped.port ^
                                     (kStunMagicCookie >> 16))});
  // Clients of the first form that set the cookie by chance read this one.
  out.Address(service::kStunAttrMappedAddress, addresses.mapped);
  out.Address(kStunAttrResponseOrigin, addresses.origin);
  out.Address(kStunAttrOtherAddress, addresses.changed);
  return out.Finish();
}

size_t WriteStunUnknownAttributes(const StunRequest& request, uint8_t* buffer,
                                  size_t capacity) {
  // A reason whose length is a multiple of 4, as the first form wants it.
  static constexpr char kReason[] = "Unknown Attribute   ";
  static_assert((sizeof kReason - 1) % 4 == 0);
  std::vector<uint16_t> named(
      request.unknown_required.begin(),
      request.unknown_required.begin() +
          static_cast<std::ptrdiff_t>(
              std::min(request.unknown_required.size(), kStunMaxUnknownNamed)));
  if (named.empty()) return 0;
  // Both forms read the error as the library's own encoder writes it (an
  // odd count of types repeats the last to fill the 4 bytes).
  service::StunMessage answer;
  answer.type = service::kStunBindingErrorResponse;
  std::memcpy(answer.id, request.id, sizeof answer.id);
  answer.has_error_code = true;
  answer.error_code = {4, 20, kReason};
  answer.has_unknown_attributes = true;
  answer.unknown_attributes = std::move(named);
  return service::StunMsgEncode(answer, buffer, capacity);
}

}  // namespace velk::sandbox
