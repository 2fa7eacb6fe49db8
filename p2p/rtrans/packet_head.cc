// The transport's packet head; see packet_head.h.
#include "p2p/rtrans/packet_head.h"

namespace rtrans_core {
namespace {

// Sizes of the extension's items on the wire. Items carry no length of their own, so Size,
// Unserialize and Serialize must agree on these and on the order.
constexpr uint32_t kReserved16Size = 2;
constexpr uint32_t kAckSize = 4;
constexpr uint32_t kRttSize = 12;
constexpr uint32_t kLostRequestSize = 5;

}  // namespace

uint32_t RtransPacketHead::Size() const {
  uint32_t items = (has_reserved16 ? kReserved16Size : 0) +
                   (has_ack ? kAckSize : 0) + (has_rtt ? kRttSize : 0) +
                   (has_lost_request ? kLostRequestSize : 0) +
                   (has_checksum ? kFastBlockSize : 0);
  // The extension flag alone, without items, still costs the ext_len byte: 9 bytes, not 8.
  bool extension = items != 0 || (flags & kFlagExtension) != 0;
  return kFixedHeadSize + (extension ? 1 + items : 0);
}

// On false the fields may be partly set. Item values are written only when the item is present, so
// read each behind its has_ field. sub_package points into data, which must outlive its use.
bool RtransPacketHead::Unserialize(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size < kFixedHeadSize) return false;
  packet_seq = GetU32(data);
  flags = GetU16(data + 4);
  length = GetU16(data + 6);
  kind = kKindNone;
  if (flags & kFlagReliable) kind = kKindReliable;
  // Tested last, so a packet with both flags is big.
  if (flags & kFlagBig) kind = kKindBig;
  has_reserved16 = has_ack = has_rtt = has_lost_request = has_checksum = false;
  sub_package = nullptr;

  uint32_t at = kFixedHeadSize;
  ext_len = 0;
  if (flags & kFlagExtension) {
    if (size <= at) return false;
    ext_len = data[at++];
  }
  // at never exceeds size here, so the subtraction cannot wrap; bytes past ext_len + length are
  // allowed.
  if (static_cast<uint32_t>(ext_len) + length > size - at) return false;

  if (flags & kFlagExtension) {
    const uint8_t* item = data + at;
    // Items are bounded by ext_len, not by the datagram, so none can reach into the sub-package.
    uint32_t budget = ext_len;
    auto take = [&](uint32_t n) {
      if (budget < n) return false;
      budget -= n;
      return true;
    };
    if (flags & kFlagReserved16) {
      if (!take(kReserved16Size)) return false;
      has_reserved16 = true;
      reserved16 = GetU16(item);
      item += kReserved16Size;
    }
    if (flags & kFlagAck) {
      if (!take(kAckSize)) return false;
      has_ack = true;
      ack_seq = GetU32(item);
      item += kAckSize;
    }
    if (flags & kFlagRtt) {
      if (!take(kRttSize)) return false;
      has_rtt = true;
      send_time = GetU32(item);
      echo_time = GetU32(item + 4);
      hold_time = GetU32(item + 8);
      item += kRttSize;
    }
    if (flags & kFlagLostRequest) {
      if (!take(kLostRequestSize)) return false;
      has_lost_request = true;
      lost_seq_begin = GetU32(item);
      lost_count = item[4];
      item += kLostRequestSize;
    }
    // Only a marked packet has the block, right behind the known items.
    if (has_reserved16 && reserved16 == kFastFormMark &&
        take(kFastBlockSize)) {
      // A marked packet with too little left for the block is still accepted, with has_checksum
      // false. The checksum is only taken out here, not compared.
      has_checksum = true;
      stream_id = GetU32(item);
      stream_gen = GetU32(item + 4);
      checksum = GetU32(item + 8);
    }
  }
  // Items a reader does not know lie inside ext_len and are skipped.
  sub_package = data + at + ext_len;
  return true;
}

// Writes the head only; the sub-package belongs behind it, at the returned size. Flags are added
// from the has_ fields and none is cleared, so a head used again with fewer items needs its flags
// set anew.
uint32_t RtransPacketHead::Serialize(uint8_t* buffer, uint32_t capacity,
                                     uint32_t sub_length) {
  if (buffer == nullptr || sub_length > 0xFFFF) return 0;
  uint32_t items = 0;
  if (has_reserved16) {
    flags |= kFlagReserved16;
    items += kReserved16Size;
  }
  if (has_ack) {
    flags |= kFlagAck;
    items += kAckSize;
  }
  if (has_rtt) {
    flags |= kFlagRtt;
    items += kRttSize;
  }
  if (has_lost_request) {
    flags |= kFlagLostRequest;
    items += kLostRequestSize;
  }
  // The block has no flag of its own: a reader finds it by reserved16 holding kFastFormMark, so
  // that field must be set along with has_checksum.
  if (has_checksum) items += kFastBlockSize;
  if (items != 0) flags |= kFlagExtension;
  const uint32_t head_size = Size();
  // Checked before the first write, so a return of 0 leaves the buffer untouched.
  if (static_cast<uint64_t>(head_size) + sub_length > capacity) return 0;
  ext_len = static_cast<uint8_t>(items);
  length = static_cast<uint16_t>(sub_length);

  PutU32(buffer, packet_seq);
  PutU16(buffer + 4, flags);
  PutU16(buffer + 6, length);
  if (!(flags & kFlagExtension)) return head_size;
  uint8_t* at = buffer + kFixedHeadSize;
  *at++ = ext_len;
  if (has_reserved16) {
    PutU16(at, reserved16);
    at += kReserved16Size;
  }
  if (has_ack) {
    PutU32(at, ack_seq);
    at += kAckSize;
  }
  if (has_rtt) {
    PutU32(at, send_time);
    PutU32(at + 4, echo_time);
    PutU32(at + 8, hold_time);
    at += kRttSize;
  }
  if (has_lost_request) {
    PutU32(at, lost_seq_begin);
    // One byte, so one head asks for at most 255 packets; a longer gap takes several requests.
    at[4] = lost_count;
    at += kLostRequestSize;
  }
  if (has_checksum) {
    PutU32(at, stream_id);
    PutU32(at + 4, stream_gen);
    PutU32(at + 8, checksum);
  }
  return head_size;
}

}  // namespace rtrans_core
