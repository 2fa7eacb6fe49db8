/*
 * Computes MD5 over input that arrives in pieces of any size. Update gathers bytes into 64-byte
 * blocks and passes each full one to Transform, which mixes it into the four state words; Final
 * pads the rest through the same Update and writes the state out. The number of bytes waiting in
 * the buffer is not stored but derived from the bit count, so the two cannot disagree. Since Final
 * changes the count and the state, a new message needs a new object.
 */
#include "installer_helper/md5.h"

#include <algorithm>
#include <cstring>

namespace quarvel {
namespace {

// One constant for each step of Transform, indexed by the step number. A changed digit still
// compiles but gives different digests.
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

// Rotation for each step, four values repeated within every group of 16 steps.
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                            12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                            23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                            6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// `n` must be 1 to 31, as a shift by 32 is undefined; the table above holds 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Words are put together byte by byte, low byte first, so the result does not depend on the
    // host's byte order or on the alignment of a block read straight from the caller's span.
    m[i] = static_cast<uint32_t>(block[i * 4]) |
           static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      // Each group of 16 steps has its own mixing function and its own order of visiting the
      // words; `g` takes every value from 0 to 15 once per group.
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
    uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the earlier state, not stored over it, which chains each block
  // to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(std::span<const uint8_t> bytes) {
  // Must be taken before the count grows. With 10 bytes waiting and 60 arriving, 54 complete the
  // buffer, it is transformed, and the last 6 start the next block.
  size_t used = static_cast<size_t>((bit_count_ / 8) % 64);
  bit_count_ += static_cast<uint64_t>(bytes.size()) * 8;
  size_t pos = 0;
  if (used > 0) {
    size_t take = std::min(bytes.size(), 64 - used);
    std::memcpy(buffer_.data() + used, bytes.data(), take);
    pos = take;
    if (used + take < 64) return;
    Transform(buffer_.data());
  }
  // Full blocks are read in place, without a copy through the buffer.
  for (; pos + 64 <= bytes.size(); pos += 64) Transform(bytes.data() + pos);
  if (pos < bytes.size()) {
    std::memcpy(buffer_.data(), bytes.data() + pos, bytes.size() - pos);
  }
}

Md5::Digest Md5::Final() {
  // The length is saved first because the padding below goes through Update, which would count it
  // as message bytes.
  uint64_t bits = bit_count_;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  static constexpr uint8_t kPadding[64] = {0x80};
  size_t used = static_cast<size_t>((bits / 8) % 64);
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. 3 waiting bytes take 53 of
  // padding; 60 take 60 and run into a second block. The result is 1 to 64, so kPadding is long
  // enough.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  Update({kPadding, pad});
  Update({length, 8});
  Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      digest[i * 4 + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
    }
  }
  return digest;
}

Md5::Digest Md5::Of(std::span<const uint8_t> bytes) {
  Md5 md5;
  md5.Update(bytes);
  return md5.Final();
}

}  // namespace quarvel
