// A data package read in place; see data_package_view.h. The layout is the
// fixed form's: a tag byte (field id * 16 + wire type) before each value,
// big-endian values of their type's width, a 4-byte length before each
// nested structure's content.
#include "p2p/direct/data_package_view.h"

#include <cstring>
#include <iterator>

namespace velk::service {
namespace {

constexpr uint8_t kWire16 = 2;
constexpr uint8_t kWire32 = 3;
constexpr uint8_t kWire64 = 4;
constexpr uint8_t kWireNested = 5;

constexpr uint8_t Tag(uint8_t id, uint8_t wire) {
  return static_cast<uint8_t>(id * 16 + wire);
}

struct FieldShape {
  uint8_t tag;
  uint8_t width;
};

// The head's fields in order: magic, command, reserved, token, sender,
// package sequence.
constexpr FieldShape kHead[] = {{Tag(1, kWire16), 2}, {Tag(2, kWire16), 2},
                                {Tag(3, kWire32), 4}, {Tag(4, kWire32), 4},
                                {Tag(5, kWire64), 8}, {Tag(6, kWire32), 4}};
constexpr int kHeadSender = 4;
constexpr uint32_t kHeadPresent = (1u << std::size(kHead)) - 1;

// The data's fields in order: sequence, length, flags, receiver; then the
// consumer's message flag, written only when it is not 1.
constexpr FieldShape kData[] = {{Tag(1, kWire32), 4},
                                {Tag(2, kWire32), 4},
                                {Tag(3, kWire32), 4},
                                {Tag(4, kWire64), 8}};
constexpr FieldShape kDataMessageFlag = {Tag(5, kWire32), 4};
constexpr uint32_t kDataPresent = (1u << std::size(kData)) - 1;
constexpr uint32_t kDataMessageFlagPresent = 1u << std::size(kData);

// The body's member of a data package is field 1005: its tag takes two
// varint bytes.
constexpr uint32_t kDataMemberTag = NAT_CHANNEL_CMD_DATA * 16u + kWireNested;
static_assert(kDataMemberTag >> 14 == 0);
constexpr uint8_t kDataMemberTagBytes[] = {
    static_cast<uint8_t>(0x80 | (kDataMemberTag & 0x7F)),
    static_cast<uint8_t>(kDataMemberTag >> 7)};

// The form byte and total length, then the head's tag and length.
constexpr size_t kHeadContentAt = kNatChannelPrefixLength + 1 + 4;

constexpr size_t HeadEnd() {
  size_t at = kHeadContentAt;
  for (const FieldShape& field : kHead) at += 1 + field.width;
  return at;
}
// Where each rewritten value lies: behind its tag byte.
constexpr size_t SenderAt() {
  size_t at = kHeadContentAt;
  for (int i = 0; i < kHeadSender; ++i) at += 1 + kHead[i].width;
  return at + 1;
}
// Behind the body's tag and length, the member's tag and length.
constexpr size_t kDataContentAt = HeadEnd() + 1 + 4 + 2 + 4;
constexpr size_t kDataSeqAt = kDataContentAt + 1;
constexpr size_t kDataLenAt = kDataSeqAt + kData[0].width + 1;
constexpr size_t kDataReceiverAt =
    kDataLenAt + kData[1].width + 1 + kData[2].width + 1;

// Every receiving channel reads each data package's ten values through
// here: a value of each width is one load and one byte swap, not a loop.
uint64_t Big(const uint8_t* bytes, size_t width) {
  switch (width) {
    case 2: {
      uint16_t value;
      std::memcpy(&value, bytes, sizeof value);
      return __builtin_bswap16(value);
    }
    case 4: {
      uint32_t value;
      std::memcpy(&value, bytes, sizeof value);
      return __builtin_bswap32(value);
    }
    case 8: {
      uint64_t value;
      std::memcpy(&value, bytes, sizeof value);
      return __builtin_bswap64(value);
    }
  }
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

void PutBig(uint8_t* at, uint64_t value, size_t width) {
  for (size_t i = width; i-- > 0;) {
    at[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Reads forward up to `end`; every step fails rather than pass it.
class Cursor {
 public:
  Cursor(const uint8_t* bytes, size_t end) : bytes_(bytes), end_(end) {}

  size_t at() const { return at_; }
  void Skip(size_t count) { at_ += count; }
  bool Byte(uint8_t expected) {
    if (at_ >= end_ || bytes_[at_] != expected) return false;
    ++at_;
    return true;
  }
  bool Field(const FieldShape& shape, uint64_t* value) {
    if (!Byte(shape.tag) || end_ - at_ < shape.width) return false;
    *value = Big(bytes_ + at_, shape.width);
    at_ += shape.width;
    return true;
  }
  // A nested structure's length: where its content ends.
  bool Length(size_t* content_end) {
    if (end_ - at_ < 4) return false;
    const uint64_t length = Big(bytes_ + at_, 4);
    at_ += 4;
    if (length > end_ - at_) return false;
    *content_end = at_ + length;
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t end_;
  size_t at_ = 0;
};

}  // namespace

bool ReadDataPackageInPlace(const uint8_t* bytes, size_t size,
                            DataPackageView* view) {
  if (bytes == nullptr || size < kNatChannelPrefixLength ||
      bytes[0] != kNatChannelFormFixed) {
    return false;
  }
  const uint64_t total = Big(bytes + 1, 4);
  if (total > size) return false;
  Cursor in(bytes, total);
  in.Skip(kNatChannelPrefixLength);
  uint64_t head[std::size(kHead)] = {};
  size_t head_end = 0;
  if (!in.Byte(Tag(1, kWireNested)) || !in.Length(&head_end)) return false;
  for (size_t i = 0; i < std::size(kHead); ++i) {
    if (!in.Field(kHead[i], &head[i])) return false;
  }
  if (in.at() != head_end || head[1] != NAT_CHANNEL_CMD_DATA) return false;
  size_t body_end = 0;
  size_t data_end = 0;
  if (!in.Byte(Tag(2, kWireNested)) || !in.Length(&body_end) ||
      !in.Byte(kDataMemberTagBytes[0]) || !in.Byte(kDataMemberTagBytes[1]) ||
      !in.Length(&data_end)) {
    return false;
  }
  uint64_t data[std::size(kData)] = {};
  for (size_t i = 0; i < std::size(kData); ++i) {
    if (!in.Field(kData[i], &data[i])) return false;
  }
  uint64_t message_flag = 1;
  uint32_t data_present = kDataPresent;
  if (in.at() != data_end) {
    // A flag of 1 is the default, which the fixed form leaves out.
    if (!in.Field(kDataMessageFlag, &message_flag) || message_flag == 1) {
      return false;
    }
    data_present |= kDataMessageFlagPresent;
  }
  if (in.at() != data_end || data_end != body_end || body_end != total) {
    return false;
  }
  view->head.magic = static_cast<uint16_t>(head[0]);
  view->head.cmd = static_cast<uint16_t>(head[1]);
  view->head.reserved = static_cast<uint32_t>(head[2]);
  view->head.token = static_cast<uint32_t>(head[3]);
  view->head.user_id = head[4];
  view->head.pkg_seq = static_cast<uint32_t>(head[5]);
  view->head.present = kHeadPresent;
  view->data.data_seq = static_cast<uint32_t>(data[0]);
  view->data.data_len = static_cast<uint32_t>(data[1]);
  view->data.msg_flags = static_cast<uint32_t>(data[2]);
  view->data.receiver = data[3];
  view->data.message_flag = static_cast<uint32_t>(message_flag);
  view->data.present = data_present;
  view->length = static_cast<uint32_t>(total);
  return true;
}

void WriteDataPackageSender(uint8_t* bytes, uint64_t sender) {
  PutBig(bytes + SenderAt(), sender, kHead[kHeadSender].width);
}

void WriteDataPackageSequence(uint8_t* bytes, uint32_t data_seq,
                              uint32_t data_len) {
  PutBig(bytes + kDataSeqAt, data_seq, kData[0].width);
  PutBig(bytes + kDataLenAt, data_len, kData[1].width);
}

void WriteDataPackageReceiver(uint8_t* bytes, uint64_t receiver) {
  PutBig(bytes + kDataReceiverAt, receiver, kData[3].width);
}

}  // namespace velk::service
