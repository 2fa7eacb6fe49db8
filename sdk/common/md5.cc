/*
 * Computes MD5 over data that arrives in pieces of any size, leaving the block transform to the
 * platform layer. A context goes through Md5Init, then any number of Md5Update calls, then
 * Md5Final; between calls its buffer holds the bytes that do not yet make a whole 64-byte block.
 * The buffer and file helpers run that sequence on a context of their own and turn the digest into
 * hex text.
 */
#include "sdk/common/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/md5.h"
#include "platform/paths.h"

namespace velk {
namespace {

std::string HexOf(const uint8_t digest[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    hex[i * 2] = kHex[digest[i] >> 4];
    hex[i * 2 + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

void Md5Init(Md5Context* context) {
  std::memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer: the bit count over 8, modulo 64. After 70 bytes the count is 560
  // and 6 are waiting.
  uint32_t used = (context->count[0] >> 3) & 0x3F;
  uint64_t bits =
      (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
      static_cast<uint64_t>(length) * 8;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  size_t offset = 0;
  if (used != 0) {
    size_t room = 64 - used;
    if (length < room) {
      std::memcpy(context->buffer + used, input, length);
      return;
    }
    std::memcpy(context->buffer + used, input, room);
    platform::Md5Blocks(context->state, context->buffer, 1);
    offset = room;
  }
  // Whole blocks straight from the caller's buffer.
  size_t blocks = (length - offset) / 64;
  platform::Md5Blocks(context->state, input + offset, blocks);
  offset += blocks * 64;
  // Fewer than 64 bytes are left here; they wait for the next update or for the padding.
  std::memcpy(context->buffer, input + offset, length - offset);
}

void Md5Final(Md5Context* context) {
  // The length has to be saved before padding, because Md5Update counts the padding bytes too.
  uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = static_cast<uint8_t>(context->count[0] >> (i * 8));
    length_bytes[i + 4] = static_cast<uint8_t>(context->count[1] >> (i * 8));
  }
  uint32_t used = (context->count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64, leaving 8 bytes for the length, and always by at least one byte for the
  // 0x80 mark. With 3 bytes used it adds 53; with 56 used it adds 64 and runs into another block.
  uint32_t pad = used < 56 ? 56 - used : 120 - used;
  static constexpr uint8_t kPadding[64] = {0x80};
  Md5Update(context, kPadding, pad);
  Md5Update(context, length_bytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      context->digest[i * 4 + j] =
          static_cast<uint8_t>(context->state[i] >> (j * 8));
    }
  }
  // The digest stays; what could reveal the input does not.
  std::memset(context->state, 0, sizeof(context->state));
  std::memset(context->count, 0, sizeof(context->count));
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

char* Md5OfBuffer(const void* data, size_t length) {
  Md5Context context;
  Md5Init(&context);
  // An empty buffer may come with a null pointer, which must not reach memcpy.
  if (length != 0) Md5Update(&context, data, length);
  Md5Final(&context);
  char* text = static_cast<char*>(std::malloc(33));
  if (text == nullptr) return nullptr;
  // 32 digits and the terminating zero.
  std::memcpy(text, HexOf(context.digest).c_str(), 33);
  return text;
}

std::string Md5OfFile(const std::u16string& path) {
  std::FILE* file = std::fopen(platform::WidePathToNative(path).c_str(), "rb");
  if (file == nullptr) return {};
  Md5Context context;
  Md5Init(&context);
  uint8_t piece[1024];
  size_t read;
  while ((read = std::fread(piece, 1, sizeof(piece), file)) > 0) {
    Md5Update(&context, piece, read);
  }
  // A read error midway would give the digest of a truncated file.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return {};
  Md5Final(&context);
  return HexOf(context.digest);
}

}  // namespace velk
