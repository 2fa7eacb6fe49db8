// STUN answers as the NAT type check reads them: a decode never reads past
// the datagram, and what decoded whole encodes back to the same addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/relay/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::service::StunMessage;
  StunMessage message;
  const bool whole = velk::service::StunMsgDecode(data, size, &message);
  if (size < velk::service::kStunHeaderSize) {
    if (whole) std::abort();
    return 0;
  }
  if (message.username.size() > velk::service::kStunMaxText ||
      message.unknown_attributes.size() >
          velk::service::kStunMaxUnknownAttributes) {
    std::abort();
  }
  if (!whole || message.has_password || message.has_message_integrity) {
    return 0;
  }
  uint8_t buffer[2048];
  const size_t encoded =
      velk::service::StunMsgEncode(message, buffer, sizeof buffer);
  if (encoded == 0) return 0;
  StunMessage back;
  if (!velk::service::StunMsgDecode(buffer, encoded, &back)) std::abort();
  if (back.type != message.type ||
      back.has_mapped_address != message.has_mapped_address ||
      !(back.mapped_address == message.mapped_address) ||
      !(back.changed_address == message.changed_address) ||
      back.change_request != message.change_request) {
    std::abort();
  }
  return 0;
}
