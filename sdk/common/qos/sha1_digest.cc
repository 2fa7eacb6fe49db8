#include "sdk/common/qos/sha1_digest.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "sdk/common/md5.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha1Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
           (uint32_t{p[4 * i + 2]} << 8) | uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) {
    w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

std::string Hex(const uint8_t* bytes, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

constexpr size_t kStreamBlock = 8192;

}  // namespace

void Sha1Update(Sha1State* s, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s->length += length;
  while (length > 0) {
    size_t take = std::min(length, sizeof(s->block) - s->used);
    std::memcpy(s->block + s->used, p, take);
    s->used += take;
    p += take;
    length -= take;
    if (s->used == sizeof(s->block)) {
      Sha1Block(s->h, s->block);
      s->used = 0;
    }
  }
}

void Sha1Final(Sha1State* s, uint8_t out[20]) {
  uint64_t bits = s->length * 8;
  uint8_t pad = 0x80;
  uint64_t length = s->length;
  Sha1Update(s, &pad, 1);
  uint8_t zero = 0;
  while (s->used != 56) Sha1Update(s, &zero, 1);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i)
    tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1Update(s, tail, 8);
  s->length = length;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      out[4 * i + j] = static_cast<uint8_t>(s->h[i] >> (24 - 8 * j));
    }
  }
}

uint8_t* Sha1Digest(const void* data, size_t length, uint8_t out[20]) {
  Sha1State state;
  Sha1Update(&state, data, length);
  Sha1Final(&state, out);
  return out;
}

uint8_t* Md5Digest(const void* data, size_t length, uint8_t out[16]) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, length);
  Md5Final(&context);
  std::memcpy(out, context.digest, 16);
  return out;
}

std::string Sha1Hex(const void* data, size_t length) {
  uint8_t digest[20];
  return Hex(Sha1Digest(data, length, digest), 20, true);
}

std::string Sha1HexOfStream(std::istream& in) {
  if (!in.good()) return std::string();
  Sha1State state;
  std::vector<char> buffer(kStreamBlock);
  bool any = false;
  while (in) {
    in.read(buffer.data(), buffer.size());
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    any = true;
    Sha1Update(&state, buffer.data(), static_cast<size_t>(got));
  }
  if (!any) return std::string();
  uint8_t digest[20];
  Sha1Final(&state, digest);
  return Hex(digest, 20, true);
}

std::string Sha1HexOfWidePath(const std::u16string& path) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  if (!in.is_open()) return std::string();
  return Sha1HexOfStream(in);
}

std::string Sha1HexOfFile(const std::string& utf8_path) {
  return Sha1HexOfWidePath(Utf8ToWide(utf8_path));
}

std::string Sha1StateHex(const Sha1State& state) {
  uint8_t bytes[20];
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      bytes[4 * i + j] = static_cast<uint8_t>(state.h[i] >> (8 * j));
    }
  }
  return Hex(bytes, 20, false);
}

std::string ComputeSliceSha1List(std::istream& in, uint32_t slice_length,
                                 std::map<uint64_t, SliceSha1>* slices) {
  if (!in.good() || slice_length == 0) return std::string();
  std::vector<char> buffer(slice_length);
  Sha1State state;
  uint64_t offset = 0;
  uint64_t last = 0;
  bool any = false;
  while (true) {
    in.read(buffer.data(), slice_length);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    Sha1Update(&state, buffer.data(), static_cast<size_t>(got));
    (*slices)[offset] = {offset, static_cast<uint32_t>(got),
                         Sha1StateHex(state)};
    last = offset;
    any = true;
    offset += static_cast<uint64_t>(got);
    if (in.eof()) break;
  }
  if (!any) return std::string();
  uint8_t digest[20];
  Sha1Final(&state, digest);
  std::string hex = Hex(digest, 20, false);
  (*slices)[last].digest = hex;
  return hex;
}

}  // namespace velk
