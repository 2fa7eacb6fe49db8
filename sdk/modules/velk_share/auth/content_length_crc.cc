/*
 * Hashes the decimal text of the length, not its binary form, so 1234 is hashed as four
 * characters.
 */
#include "sdk/modules/velk_share/auth/content_length_crc.h"

#include <zlib.h>

#include <string>

namespace velk::share {

uint32_t ContentLengthCrc(int32_t length) {
  const std::string text = std::to_string(length);
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uInt>(text.size())));
}

}  // namespace velk::share
