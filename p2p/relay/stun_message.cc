/*
 * Turns STUN messages into datagrams and back, with StunMessage as the common form. Encoding
 * checks the limits first, then passes the header and each attribute marked present to a
 * StunWriter, whose Finish gives the result. Decoding checks the header against the datagram's
 * size, then walks the attributes and hands each known one to ReadAttribute, which checks the
 * length before it reads the value. Numbers are in network order on the wire and in host order in
 * the message. No state is kept between calls.
 */
#include "p2p/relay/stun_message.h"

#include <cstring>

#include "p2p/relay/stun_writer.h"

namespace velk::service {

namespace {

// High byte first, whatever the host's order: 0x0D 0x96 gives 3478. The caller must have made sure
// that two bytes are there.
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

// The length is tested before any byte is read, so a short value is never overrun. The first byte
// is ignored; the family, port and address follow at offsets 1, 2 and 4.
bool ReadAddress(const uint8_t* value, uint16_t length, StunAddress* out) {
  if (length != kStunAddressLength || value[1] != kStunFamilyIpv4) return false;
  out->port = Read16(value + 2);
  out->ip = Read32(value + 4);
  return true;
}

// Accepts 0 to 128 bytes in steps of four, so 8 passes and 6 fails. Zero bytes inside the value
// are kept as part of the string.
bool ReadText(const uint8_t* value, uint16_t length, std::string* out) {
  if (length > kStunMaxText || length % 4 != 0) return false;
  out->assign(reinterpret_cast<const char*>(value), length);
  return true;
}

// Marks an attribute present once its value was read; a repeat that does
// not read keeps the earlier value.
bool Take(bool read, bool* present) {
  if (read) *present = true;
  return read;
}

// One attribute of a known type into `message`; false when its value does
// not suit the type.
bool ReadAttribute(uint16_t type, const uint8_t* value, uint16_t length,
                   StunMessage* message) {
  switch (type) {
    case kStunAttrMappedAddress:
      return Take(ReadAddress(value, length, &message->mapped_address),
                  &message->has_mapped_address);
    case kStunAttrResponseAddress:
      return Take(ReadAddress(value, length, &message->response_address),
                  &message->has_response_address);
    case kStunAttrSourceAddress:
      return Take(ReadAddress(value, length, &message->source_address),
                  &message->has_source_address);
    case kStunAttrChangedAddress:
      return Take(ReadAddress(value, length, &message->changed_address),
                  &message->has_changed_address);
    case kStunAttrReflectedFrom:
      return Take(ReadAddress(value, length, &message->reflected_from),
                  &message->has_reflected_from);
    case kStunAttrChangeRequest:
      if (length != 4) return false;
      message->change_request = Read32(value);
      return Take(true, &message->has_change_request);
    case kStunAttrUsername:
      return Take(ReadText(value, length, &message->username),
                  &message->has_username);
    case kStunAttrPassword:
      return Take(ReadText(value, length, &message->password),
                  &message->has_password);
    case kStunAttrMessageIntegrity:
      if (length != sizeof message->message_integrity) return false;
      std::memcpy(message->message_integrity, value, length);
      return Take(true, &message->has_message_integrity);
    case kStunAttrErrorCode:
      if (length < 4 || length > 4 + kStunMaxText) return false;
      // The low three bits of the third byte are the hundreds and the fourth byte is the rest, so
      // 4 and 20 stand for 420. The reason is whatever follows, including any padding the length
      // covers.
      message->error_code.error_class = value[2] & 0x7;
      message->error_code.number = value[3];
      message->error_code.reason.assign(
          reinterpret_cast<const char*>(value + 4), length - 4);
      return Take(true, &message->has_error_code);
    case kStunAttrUnknownAttributes:
      if (length % 2 != 0 || length / 2 > kStunMaxUnknownAttributes) {
        return false;
      }
      // Cleared so that a repeated attribute replaces the earlier list instead of growing it past
      // the limit.
      message->unknown_attributes.clear();
      for (uint16_t i = 0; i < length; i += 2) {
        message->unknown_attributes.push_back(Read16(value + i));
      }
      return Take(true, &message->has_unknown_attributes);
    case kStunAttrXorOnly:
      return Take(true, &message->has_xor_only);
    default:
      return false;
  }
}

// The range covers the eleven consecutive types 0x0001 to 0x000B. A type added here also needs a
// case in ReadAttribute, whose default makes the decode fail.
bool IsKnown(uint16_t type) {
  return (type >= kStunAttrMappedAddress && type <= kStunAttrReflectedFrom) ||
         type == kStunAttrXorOnly;
}

}  // namespace

StunMessage StunBuildBindingRequest(const uint8_t (&id)[kStunIdSize],
                                    bool change_ip, bool change_port) {
  StunMessage message;
  message.type = kStunBindingRequest;
  std::memcpy(message.id, id, kStunIdSize);
  // Present even when neither change is asked for, with value 0, so a plain request has the same
  // size as the others. Both changes together give 6.
  message.has_change_request = true;
  message.change_request =
      (change_ip ? kStunChangeIp : 0) | (change_port ? kStunChangePort : 0);
  return message;
}

size_t StunMsgEncode(const StunMessage& m, uint8_t* buffer, size_t capacity) {
  if (m.has_password || m.has_message_integrity) return 0;
  if ((m.has_username && m.username.size() > kStunMaxText) ||
      (m.has_error_code && m.error_code.reason.size() > kStunMaxText) ||
      (m.has_unknown_attributes &&
       m.unknown_attributes.size() > kStunMaxUnknownAttributes)) {
    return 0;
  }
  StunWriter w(buffer, capacity);
  w.Header(m.type, m.id);
  if (m.has_mapped_address) w.Address(kStunAttrMappedAddress, m.mapped_address);
  if (m.has_response_address) {
    w.Address(kStunAttrResponseAddress, m.response_address);
  }
  if (m.has_change_request) {
    w.U16(kStunAttrChangeRequest);
    w.U16(4);
    w.U32(m.change_request);
  }
  if (m.has_source_address) w.Address(kStunAttrSourceAddress, m.source_address);
  if (m.has_changed_address) {
    w.Address(kStunAttrChangedAddress, m.changed_address);
  }
  if (m.has_username) w.Text(kStunAttrUsername, m.username);
  if (m.has_error_code) {
    // Rounds the reason up to a multiple of four: 5 characters become 8, and the attribute length
    // is 4 + 8 = 12. That length includes the zero padding, so a reader gets the zeros as part of
    // the reason.
    const size_t padded = (m.error_code.reason.size() + 3) & ~size_t{3};
    w.U16(kStunAttrErrorCode);
    w.U16(static_cast<uint16_t>(4 + padded));
    w.U16(0);
    w.U8(m.error_code.error_class & 0x7);
    w.U8(m.error_code.number);
    w.Bytes(m.error_code.reason.data(), m.error_code.reason.size());
    for (size_t i = m.error_code.reason.size(); i < padded; ++i) w.U8(0);
  }
  if (m.has_unknown_attributes) {
    // An odd count repeats the last type to fill the 4-byte boundary.
    std::vector<uint16_t> types = m.unknown_attributes;
    // Three types become four, with a length of 8. An empty list has an even size, so back() is
    // not reached on it.
    if (types.size() % 2 != 0) types.push_back(types.back());
    w.U16(kStunAttrUnknownAttributes);
    w.U16(static_cast<uint16_t>(types.size() * 2));
    for (uint16_t type : types) w.U16(type);
  }
  if (m.has_reflected_from) w.Address(kStunAttrReflectedFrom, m.reflected_from);
  if (m.has_xor_only) {
    w.U16(kStunAttrXorOnly);
    w.U16(0);
  }
  return w.Finish();
}

bool StunMsgDecode(const uint8_t* data, size_t length, StunMessage* message) {
  *message = StunMessage();
  if (data == nullptr || length < kStunHeaderSize) return false;
  message->type = Read16(data);
  message->length = Read16(data + 2);
  std::memcpy(message->id, data + 4, kStunIdSize);
  if (length != kStunHeaderSize + message->length) return false;
  size_t offset = kStunHeaderSize;
  while (offset < length) {
    // An attribute needs four bytes for its type and length. This check also keeps the subtraction
    // of 4 further down from wrapping below zero.
    if (length - offset < 4) return false;
    const uint16_t type = Read16(data + offset);
    const uint16_t value_length = Read16(data + offset + 2);
    const uint8_t* value = data + offset + 4;
    if (value_length > length - offset - 4) return false;
    if (type >= 0x8000) {
      // A 5-byte value advances the offset by 4 + 8 = 12. If the datagram ends without the
      // padding, the offset passes `length` and the final comparison returns false.
      const size_t padded = (size_t{value_length} + 3) & ~size_t{3};
      offset += 4 + padded;
      continue;
    }
    if (!IsKnown(type) || !ReadAttribute(type, value, value_length, message)) {
      return false;
    }
    // Known types advance by their exact length, without the rounding used for skipped ones, so
    // the next attribute is expected right after the value.
    offset += 4 + value_length;
  }
  return offset == length;
}

}  // namespace velk::service
