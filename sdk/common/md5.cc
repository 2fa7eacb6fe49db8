#include "sdk/common/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace velk {
namespace {

constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t RotateLeft(uint32_t x, uint32_t n) {
  return (x << n) | (x >> (32 - n));
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[i * 4]) |
           static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f;
    uint32_t g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

std::string HexOf(const uint8_t digest[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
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
    Transform(context->state, context->buffer);
    offset = room;
  }
  for (; offset + 64 <= length; offset += 64) {
    Transform(context->state, input + offset);
  }
  std::memcpy(context->buffer, input + offset, length - offset);
}

void Md5Final(Md5Context* context) {
  uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = static_cast<uint8_t>(context->count[0] >> (i * 8));
    length_bytes[i + 4] = static_cast<uint8_t>(context->count[1] >> (i * 8));
  }
  uint32_t used = (context->count[0] >> 3) & 0x3F;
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
  if (length != 0) Md5Update(&context, data, length);
  Md5Final(&context);
  char* text = static_cast<char*>(std::malloc(33));
  if (text == nullptr) return nullptr;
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
