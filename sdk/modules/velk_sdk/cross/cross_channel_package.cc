#include "sdk/modules/velk_sdk/cross/cross_channel_package.h"

#include <cstring>

#include "platform/tick.h"
#include "sdk/common/velk_log.h"

namespace velk {

CrossChannelPackage::CrossChannelPackage(uint32_t type) {
  PutU32(kCrossTypeOffset, type);
  PutU32(kCrossLengthOffset, kCrossChannelPackageSize);
  PutU32(kCrossTimeOffset, platform::GetTickCount());
}

bool CrossChannelPackage::Fits(size_t offset, size_t width) {
  return offset <= kCrossChannelPackageSize &&
         width <= kCrossChannelPackageSize - offset;
}

void CrossChannelPackage::PutU32(size_t offset, uint32_t value) {
  if (!Fits(offset, 4)) return;
  for (size_t i = 0; i < 4; ++i) {
    bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void CrossChannelPackage::PutU64(size_t offset, uint64_t value) {
  if (!Fits(offset, 8)) return;
  for (size_t i = 0; i < 8; ++i) {
    bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void CrossChannelPackage::PutText(size_t offset, size_t width,
                                  std::string_view text, const char* field) {
  if (width == 0 || !Fits(offset, width)) return;
  // A zero inside the text ends it for the reader, as it would in the
  // platform's own fields.
  text = text.substr(0, text.find('\0'));
  size_t length = text.size();
  if (length > width - 1) {
    length = Utf8PrefixLength(text, width - 1);
    VELK_LOGF_ERROR(
        "[CrossChannelPackage]PutText, %s cut to %zu of %zu bytes to fit its "
        "field",
        field, length, text.size());
  }
  std::memcpy(bytes_.data() + offset, text.data(), length);
  std::memset(bytes_.data() + offset + length, 0, width - length);
}

size_t Utf8PrefixLength(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t cut = max_bytes;
  // Back off the continuation bytes of a character the limit falls inside;
  // a character has at most three of them.
  while (cut > 0 && max_bytes - cut < 3 &&
         (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

}  // namespace velk
