// The plain-shape reader of a relay session's package messages; see
// relay_data_reader.h. Each step fails rather than guess: a failure only
// sends the bytes to the full decoder.
#include "p2p/relay/relay_data_reader.h"

#include <cstddef>

#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace velk::service {
namespace {

constexpr uint8_t kWireVarint = 0;
constexpr uint8_t kWireLength = 2;

// Reads forward up to its end; walks fields in rising field order only.
class Cursor {
 public:
  // The cursor borrows the bytes, so the buffer must outlive it and its copies. Each copy advances
  // on its own, which is why the readers below can take one by value.
  Cursor(const uint8_t* at, size_t size) : at_(at), end_(at + size) {}

  bool done() const { return at_ == end_; }

  // The next field's number and wire type, when its tag takes one byte and
  // its number is above the last one's.
  bool NextField(int* field, uint8_t* wire) {
    // A byte of 0x80 or more continues the tag into a second one: field 16 and up, or a padded tag
    // such as 0x88 0x00 for field 1.
    if (at_ == end_ || *at_ >= 0x80) return false;
    // Tag 0x12, for example, is field 2 (0x12 >> 3) with wire type 2 (0x12 & 7).
    const int number = *at_ >> 3;
    // Equal numbers fail as well as lower ones, so a repeated field never overwrites the first. As
    // `last_field_` starts at 0, field number 0 is refused too.
    if (number <= last_field_) return false;
    *wire = *at_ & 7;
    ++at_;
    last_field_ = *field = number;
    return true;
  }

  // A varint of at most ten bytes whose value fits 64 bits.
  bool Varint(uint64_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) return false;
      const uint8_t byte = *at_++;
      // The tenth byte lands at bit 63, where one bit is left. A larger byte would overflow or ask
      // for an eleventh.
      if (shift == 63 && byte > 1) return false;
      // The low group comes first: 0xAC 0x02 gives 0x2C | (2 << 7) = 300. The byte is widened
      // before the shift, as a 32-bit value could not be shifted that far.
      result |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  bool U64(uint8_t wire, uint64_t* value) {
    return wire == kWireVarint && Varint(value);
  }

  // The decoder would cut a wider value to 32 bits; that is no plain shape.
  bool U32(uint8_t wire, uint32_t* value) {
    uint64_t wide = 0;
    if (!U64(wire, &wide) || wide > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
  }

  // A nested message's bytes, which this cursor then passes over.
  bool Nested(uint8_t wire, Cursor* inner) {
    uint64_t length = 0;
    // `Varint` must run before the comparison, since it moves `at_` past the length. Comparing
    // with the bytes left avoids forming a pointer beyond the buffer from a huge length.
    if (wire != kWireLength || !Varint(&length) ||
        length > static_cast<size_t>(end_ - at_)) {
      return false;
    }
    *inner = Cursor(at_, static_cast<size_t>(length));
    // `inner` counts its fields from 0 again, while this cursor keeps its own `last_field_`.
    at_ += length;
    return true;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  int last_field_ = 0;
};

// Both fields are required. Presence is tracked in flags because 0 is a valid id and cannot stand
// for a missing one.
bool ReadUserKey(Cursor in, RelayUserKey* key) {
  bool has_user = false;
  bool has_game = false;
  while (!in.done()) {
    int field = 0;
    uint8_t wire = 0;
    uint64_t value = 0;
    if (!in.NextField(&field, &wire) || !in.U64(wire, &value)) return false;
    switch (field) {
      case 1:
        key->set_user_id(value);
        has_user = true;
        break;
      case 2:
        key->set_game_id(value);
        has_game = true;
        break;
      default:
        return false;
    }
  }
  return has_user && has_game;
}

// Only the sequence is required. On failure `item` may already hold some fields, so the caller
// must drop the whole message.
bool ReadQosItem(Cursor in, RelayQosItem* item) {
  bool has_seq = false;
  while (!in.done()) {
    int field = 0;
    uint8_t wire = 0;
    if (!in.NextField(&field, &wire)) return false;
    uint32_t narrow = 0;
    uint64_t wide = 0;
    // The width is chosen before the switch: fields 1 and 2 hold 32 bits, the rest 64. A field
    // above 5 is read here, then refused by the default case.
    const bool read = field <= 2 ? in.U32(wire, &narrow) : in.U64(wire, &wide);
    if (!read) return false;
    switch (field) {
      case 1:
        item->set_seq(narrow);
        has_seq = true;
        break;
      case 2:
        item->set_lost(narrow);
        break;
      case 3:
        item->set_send_time_ms(wide);
        break;
      case 4:
        item->set_carry_time_ms(wide);
        break;
      case 5:
        item->set_time_span_ms(wide);
        break;
      default:
        return false;
    }
  }
  return has_seq;
}

// Fields 1 to 4 of a client message and of a host-to-host message alike.
template <typename Message>
void SetHeadField(int field, uint32_t value, Message* message) {
  // The default case takes every other number as sess_lost, so callers must let only 1 to 4
  // through.
  switch (field) {
    case 1:
      message->set_cmd(value);
      break;
    case 2:
      message->set_token(value);
      break;
    case 3:
      message->set_sess_seq(value);
      break;
    default:
      message->set_sess_lost(value);
      break;
  }
}

}  // namespace

bool ReadRelayDataPkgInPlace(const uint8_t* bytes, uint32_t size,
                             RelayDataPkg* package) {
  if (bytes == nullptr || package == nullptr) return false;
  package->Clear();
  Cursor in(bytes, size);
  bool has_token = false;
  bool has_from = false;
  bool has_to = false;
  while (!in.done()) {
    int field = 0;
    uint8_t wire = 0;
    if (!in.NextField(&field, &wire)) return false;
    // An empty placeholder, which `Nested` replaces before it is read.
    Cursor inner(nullptr, 0);
    switch (field) {
      case 1: {
        uint64_t token = 0;
        if (!in.U64(wire, &token)) return false;
        package->set_token(token);
        has_token = true;
        break;
      }
      case 2:
        // The submessage is created only once its length has proved to fit; `mutable_from_user`
        // also marks it present.
        if (!in.Nested(wire, &inner) ||
            !ReadUserKey(inner, package->mutable_from_user())) {
          return false;
        }
        has_from = true;
        break;
      case 3:
        if (!in.Nested(wire, &inner) ||
            !ReadUserKey(inner, package->mutable_to_user())) {
          return false;
        }
        has_to = true;
        break;
      case 4:
        if (!in.Nested(wire, &inner) ||
            !ReadQosItem(inner, package->mutable_qos_item())) {
          return false;
        }
        break;
      default:
        return false;
    }
  }
  // The quality item may be missing. Empty input skips the loop and fails here.
  return has_token && has_from && has_to;
}

bool ReadRelayClientMessageInPlace(const uint8_t* bytes, uint32_t size,
                                   RelayClientMessage* message) {
  if (bytes == nullptr || message == nullptr) return false;
  // The caller may reuse a message, and a field missing from these bytes must not keep its earlier
  // value.
  message->Clear();
  Cursor in(bytes, size);
  bool has_cmd = false;
  while (!in.done()) {
    int field = 0;
    uint8_t wire = 0;
    uint32_t value = 0;
    // The order matters: `NextField` sets `field` and `wire`, which the next two checks use.
    // Fields above 4 include the connect structures.
    if (!in.NextField(&field, &wire) || field > 4 || !in.U32(wire, &value)) {
      return false;
    }
    SetHeadField(field, value, message);
    has_cmd = has_cmd || field == 1;
  }
  return has_cmd;
}

bool ReadRelayClientP2PInPlace(const uint8_t* bytes, uint32_t size,
                               RelayClientP2P* message) {
  if (bytes == nullptr || message == nullptr) return false;
  message->Clear();
  Cursor in(bytes, size);
  while (!in.done()) {
    int field = 0;
    uint8_t wire = 0;
    if (!in.NextField(&field, &wire)) return false;
    uint32_t value = 0;
    Cursor inner(nullptr, 0);
    if (field == 5) {
      if (!in.Nested(wire, &inner) ||
          !ReadQosItem(inner, message->mutable_qos_item())) {
        return false;
      }
      continue;
    }
    // Field 5 has already gone round the loop, so `SetHeadField` gets 1 to 4 only.
    if (field > 5 || !in.U32(wire, &value)) return false;
    SetHeadField(field, value, message);
  }
  // No field is required here, so zero bytes give a cleared message and true.
  return true;
}

}  // namespace velk::service
