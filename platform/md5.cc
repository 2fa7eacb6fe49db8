/*
 * Computes MD5 digests of data that may arrive in pieces of any size. Update completes a partly
 * filled buffer first, runs whole blocks straight from the caller's memory and keeps the rest in
 * the buffer for the next call. Final pads through Update itself and then writes out the state.
 * Md5Blocks runs the same transform on a state the caller keeps, without buffering or padding.
 */
#include "platform/md5.h"

#include <algorithm>
#include <cstring>

namespace velk::platform {
namespace {

// The four rounds written out step by step: with constant message indices,
// sines and shifts the compiler keeps everything in registers, where a loop
// over tables would select the function and index on every step.
inline uint32_t RotateLeft(uint32_t x, int n) {
  // n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the steps pass
  // 4 to 23.
  return (x << n) | (x >> (32 - n));
}

// Each step adds the message word and the sine to `a` before the round
// function: that sum does not wait for b, c and d.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m,
                  uint32_t sine, int shift) {
  a += m + sine;
  a += d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  a = b + RotateLeft(a, shift);
}
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m,
                  uint32_t sine, int shift) {
  // (d & b) | (~d & c), as a sum of two halves with no bit in common: the
  // half without b is ready before b is.
  a += m + sine + (~d & c);
  a += d & b;
  a = b + RotateLeft(a, shift);
}
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m,
                  uint32_t sine, int shift) {
  a += m + sine;
  a += b ^ c ^ d;
  a = b + RotateLeft(a, shift);
}
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m,
                  uint32_t sine, int shift) {
  a += m + sine;
  a += c ^ (b | ~d);
  a = b + RotateLeft(a, shift);
}

// Mixes one 64-byte block into the state, which carries the result of all blocks before it; blocks
// must therefore come in message order.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Words are little-endian whatever the host's byte order, and the block needs no alignment:
    // bytes 01 02 03 04 give 0x04030201.
    m[i] = static_cast<uint32_t>(block[i * 4]) |
           static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // The variables stay in place and their roles rotate instead: each step overwrites its first
  // argument, which the next step takes as its second. After four steps the roles are back where
  // they began.
  StepF(a, b, c, d, m[0], 0xd76aa478, 7);
  StepF(d, a, b, c, m[1], 0xe8c7b756, 12);
  StepF(c, d, a, b, m[2], 0x242070db, 17);
  StepF(b, c, d, a, m[3], 0xc1bdceee, 22);
  StepF(a, b, c, d, m[4], 0xf57c0faf, 7);
  StepF(d, a, b, c, m[5], 0x4787c62a, 12);
  StepF(c, d, a, b, m[6], 0xa8304613, 17);
  StepF(b, c, d, a, m[7], 0xfd469501, 22);
  StepF(a, b, c, d, m[8], 0x698098d8, 7);
  StepF(d, a, b, c, m[9], 0x8b44f7af, 12);
  StepF(c, d, a, b, m[10], 0xffff5bb1, 17);
  StepF(b, c, d, a, m[11], 0x895cd7be, 22);
  StepF(a, b, c, d, m[12], 0x6b901122, 7);
  StepF(d, a, b, c, m[13], 0xfd987193, 12);
  StepF(c, d, a, b, m[14], 0xa679438e, 17);
  StepF(b, c, d, a, m[15], 0x49b40821, 22);

  // From here the message index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
  StepG(a, b, c, d, m[1], 0xf61e2562, 5);
  StepG(d, a, b, c, m[6], 0xc040b340, 9);
  StepG(c, d, a, b, m[11], 0x265e5a51, 14);
  StepG(b, c, d, a, m[0], 0xe9b6c7aa, 20);
  StepG(a, b, c, d, m[5], 0xd62f105d, 5);
  StepG(d, a, b, c, m[10], 0x02441453, 9);
  StepG(c, d, a, b, m[15], 0xd8a1e681, 14);
  StepG(b, c, d, a, m[4], 0xe7d3fbc8, 20);
  StepG(a, b, c, d, m[9], 0x21e1cde6, 5);
  StepG(d, a, b, c, m[14], 0xc33707d6, 9);
  StepG(c, d, a, b, m[3], 0xf4d50d87, 14);
  StepG(b, c, d, a, m[8], 0x455a14ed, 20);
  StepG(a, b, c, d, m[13], 0xa9e3e905, 5);
  StepG(d, a, b, c, m[2], 0xfcefa3f8, 9);
  StepG(c, d, a, b, m[7], 0x676f02d9, 14);
  StepG(b, c, d, a, m[12], 0x8d2a4c8a, 20);

  // The index now advances by 3 modulo 16, starting at 5: 5, 8, 11, 14, 1.
  StepH(a, b, c, d, m[5], 0xfffa3942, 4);
  StepH(d, a, b, c, m[8], 0x8771f681, 11);
  StepH(c, d, a, b, m[11], 0x6d9d6122, 16);
  StepH(b, c, d, a, m[14], 0xfde5380c, 23);
  StepH(a, b, c, d, m[1], 0xa4beea44, 4);
  StepH(d, a, b, c, m[4], 0x4bdecfa9, 11);
  StepH(c, d, a, b, m[7], 0xf6bb4b60, 16);
  StepH(b, c, d, a, m[10], 0xbebfbc70, 23);
  StepH(a, b, c, d, m[13], 0x289b7ec6, 4);
  StepH(d, a, b, c, m[0], 0xeaa127fa, 11);
  StepH(c, d, a, b, m[3], 0xd4ef3085, 16);
  StepH(b, c, d, a, m[6], 0x04881d05, 23);
  StepH(a, b, c, d, m[9], 0xd9d4d039, 4);
  StepH(d, a, b, c, m[12], 0xe6db99e5, 11);
  StepH(c, d, a, b, m[15], 0x1fa27cf8, 16);
  StepH(b, c, d, a, m[2], 0xc4ac5665, 23);

  // The index now advances by 7 modulo 16, starting at 0: 0, 7, 14, 5.
  StepI(a, b, c, d, m[0], 0xf4292244, 6);
  StepI(d, a, b, c, m[7], 0x432aff97, 10);
  StepI(c, d, a, b, m[14], 0xab9423a7, 15);
  StepI(b, c, d, a, m[5], 0xfc93a039, 21);
  StepI(a, b, c, d, m[12], 0x655b59c3, 6);
  StepI(d, a, b, c, m[3], 0x8f0ccc92, 10);
  StepI(c, d, a, b, m[10], 0xffeff47d, 15);
  StepI(b, c, d, a, m[1], 0x85845dd1, 21);
  StepI(a, b, c, d, m[8], 0x6fa87e4f, 6);
  StepI(d, a, b, c, m[15], 0xfe2ce6e0, 10);
  StepI(c, d, a, b, m[6], 0xa3014314, 15);
  StepI(b, c, d, a, m[13], 0x4e0811a1, 21);
  StepI(a, b, c, d, m[4], 0xf7537e82, 6);
  StepI(d, a, b, c, m[11], 0xbd3af235, 10);
  StepI(c, d, a, b, m[2], 0x2ad7d2bb, 15);
  StepI(b, c, d, a, m[9], 0xeb86d391, 21);
  // Adding to the old state, rather than replacing it, chains the blocks and keeps the transform
  // from being undone by running its steps backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
  for (size_t i = 0; i < blocks; ++i) Transform(state, data + i * 64);
}

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Update(std::span<const uint8_t> bytes) {
  // The fill of the buffer is not stored but follows from the bits counted so far, so it must be
  // read before the count grows.
  size_t used = static_cast<size_t>((bit_count_ / 8) % 64);
  bit_count_ += static_cast<uint64_t>(bytes.size()) * 8;
  size_t pos = 0;
  if (used > 0) {
    size_t take = std::min(bytes.size(), 64 - used);
    std::memcpy(buffer_.data() + used, bytes.data(), take);
    pos = take;
    // Still short of a block, so everything stays buffered. With 60 bytes held and 10 arriving,
    // take is 4, the block is run and 6 bytes go on below.
    if (used + take < 64) return;
    Md5Blocks(state_.data(), buffer_.data(), 1);
  }
  size_t blocks = (bytes.size() - pos) / 64;
  Md5Blocks(state_.data(), bytes.data() + pos, blocks);
  pos += blocks * 64;
  if (pos < bytes.size()) {
    std::memcpy(buffer_.data(), bytes.data() + pos, bytes.size() - pos);
  }
}

Md5::Digest Md5::Final() {
  // The length must be taken before padding, because the Update calls below count their bytes too.
  uint64_t bits = bit_count_;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  static constexpr uint8_t kPadding[64] = {0x80};
  size_t used = static_cast<size_t>((bits / 8) % 64);
  // Padding stops 8 bytes short of a block's end, leaving room for the length, and is at least one
  // byte. With 3 bytes used it is 53 (3 + 53 + 8 = 64); with 60 used it is 60, filling a second
  // block (128). The most is 64, at 56 used, which is all of kPadding.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  Update({kPadding, pad});
  // This completes the last block, so state_ is final afterwards. The padding stays counted in the
  // object, so a second Final would give a different digest.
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

}  // namespace velk::platform
