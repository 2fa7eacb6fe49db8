// Chained TEA. Xi = Pi ^ C(i-1), Ci = E(Xi) ^ X(i-1), with X0 = C0 = 0.
#include "sdk/common/tea_cipher.h"

#include <cstring>

#include "platform/random.h"

namespace velk::share {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
constexpr size_t kSaltLength = 3;  // pad-count byte + 2 random bytes
// Zero bytes that end the stream; TeaDecrypt accepts a text only when all of them come back as
// zero.
constexpr size_t kTailLength = 7;

uint32_t LoadBig(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift; as a promoted int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBig(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct KeyWords {
  explicit KeyWords(const TeaKey& key)
      : k0(LoadBig(&key[0])),
        k1(LoadBig(&key[4])),
        k2(LoadBig(&key[8])),
        k3(LoadBig(&key[12])) {}
  uint32_t k0, k1, k2, k3;
};

void Xor8(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  for (size_t i = 0; i < kTeaBlockSize; ++i) out[i] = a[i] ^ b[i];
}

// Pad bytes that bring salt, text and tail to a multiple of 8; the 10 is kSaltLength +
// kTailLength. For 8 bytes, 18 % 8 = 2 gives 6 and a total of 24. For 6 bytes, 16 % 8 = 0 gives 8,
// which the outer % 8 turns into 0. The result fits the three bits that store it.
size_t PadCount(size_t plain_length) {
  return (8 - (plain_length + 10) % 8) % 8;
}

}  // namespace

// The kernel's source: a few salt bytes are not worth the crypto library
// seeding its own generator, millions of instructions at a game's start.
bool TeaSecureRandomFill(uint8_t* out, size_t n) {
  return n == 0 || platform::RandomBytes(out, n, nullptr);
}

void TeaEncryptBlock(const uint8_t* in, uint8_t* out, const TeaKey& key,
                     int rounds) {
  const KeyWords k(key);
  // Both words are read before anything is written, which is what lets `in` and `out` be the same
  // block.
  uint32_t y = LoadBig(in);
  uint32_t z = LoadBig(in + 4);
  uint32_t sum = 0;
  for (int i = 0; i < rounds; ++i) {
    sum += kDelta;
    y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  }
  StoreBig(y, out);
  StoreBig(z, out + 4);
}

void TeaDecryptBlock(const uint8_t* in, uint8_t* out, const TeaKey& key,
                     int rounds) {
  const KeyWords k(key);
  uint32_t y = LoadBig(in);
  uint32_t z = LoadBig(in + 4);
  // Starts from the sum that encryption ended with, modulo 2^32: 0xE3779B90 for 16 rounds. The
  // loop then undoes each round backwards, z before y, so `rounds` must equal the count used to
  // encrypt.
  uint32_t sum = kDelta * static_cast<uint32_t>(rounds);
  for (int i = 0; i < rounds; ++i) {
    z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    sum -= kDelta;
  }
  StoreBig(y, out);
  StoreBig(z, out + 4);
}

size_t TeaCipherLength(size_t plain_length) {
  return plain_length + kSaltLength + PadCount(plain_length) + kTailLength;
}

bool TeaEncrypt(std::string_view plain, const TeaKey& key, std::string* out,
                int rounds, TeaRandomFill fill) {
  if (out == nullptr) return false;
  if (fill == nullptr) fill = TeaSecureRandomFill;
  const size_t pad = PadCount(plain.size());
  const size_t length = TeaCipherLength(plain.size());

  std::string stream(length, '\0');
  auto* s = reinterpret_cast<uint8_t*>(stream.data());
  // The first byte, the pad bytes and the two bytes after them are random.
  if (!fill(s, 1 + pad + 2)) {
    out->clear();
    return false;
  }
  // The low three bits carry the pad count for TeaDecrypt; the upper five stay random.
  s[0] = static_cast<uint8_t>((s[0] & 0xF8) | pad);
  // `plain` is copied before `*out` is assigned, so it may view the old contents of `*out`. An
  // empty view can have a null pointer, which memcpy must not get.
  if (!plain.empty()) std::memcpy(s + 1 + pad + 2, plain.data(), plain.size());
  // The last 7 bytes stay zero.

  out->assign(length, '\0');
  auto* c = reinterpret_cast<uint8_t*>(out->data());
  uint8_t prev_x[kTeaBlockSize] = {};
  uint8_t prev_c[kTeaBlockSize] = {};
  for (size_t off = 0; off < length; off += kTeaBlockSize) {
    uint8_t x[kTeaBlockSize];
    Xor8(s + off, prev_c, x);
    uint8_t e[kTeaBlockSize];
    TeaEncryptBlock(x, e, key, rounds);
    Xor8(e, prev_x, c + off);
    // The next block needs this block's X, the cipher input after the XOR, not its plain bytes.
    std::memcpy(prev_x, x, kTeaBlockSize);
    std::memcpy(prev_c, c + off, kTeaBlockSize);
  }
  return true;
}

bool TeaDecrypt(std::string_view cipher, const TeaKey& key, size_t capacity,
                std::string* out, int rounds) {
  if (out == nullptr) return false;
  // Clearing comes first so that every later refusal leaves `*out` empty; `cipher` must therefore
  // not view `*out`.
  out->clear();
  const size_t length = cipher.size();
  if (length % kTeaBlockSize != 0 || length < kTeaMinCipherLength) {
    return false;
  }
  const auto* c = reinterpret_cast<const uint8_t*>(cipher.data());

  std::string stream(length, '\0');
  auto* p = reinterpret_cast<uint8_t*>(stream.data());
  uint8_t x[kTeaBlockSize];
  // With X0 = C0 = 0 the first block decrypts without any XOR, so it is both P1 and X1, and `x`
  // carries it into the loop.
  TeaDecryptBlock(c, x, key, rounds);
  std::memcpy(p, x, kTeaBlockSize);
  const size_t pad = x[0] & 0x07;
  // Keeps the subtraction below from wrapping: 16 bytes with a pad count of 7 would need 7 + 3 + 7
  // = 17.
  if (length < pad + kSaltLength + kTailLength) return false;
  const size_t plain_length = length - pad - kSaltLength - kTailLength;
  if (plain_length > capacity) return false;

  for (size_t off = kTeaBlockSize; off < length; off += kTeaBlockSize) {
    uint8_t in[kTeaBlockSize];
    // Inverts the chain: Xi = D(Ci ^ X(i-1)), then Pi = Xi ^ C(i-1). `x` still holds the previous
    // X here and is replaced by the next call.
    Xor8(c + off, x, in);
    TeaDecryptBlock(in, x, key, rounds);
    Xor8(x, c + off - kTeaBlockSize, p + off);
  }
  for (size_t i = length - kTailLength; i < length; ++i) {
    if (p[i] != 0) return false;
  }
  out->assign(stream, 1 + pad + 2, plain_length);
  return true;
}

}  // namespace velk::share
