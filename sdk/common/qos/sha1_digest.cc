/*
 * Computes SHA-1 and MD5 digests of buffers, and SHA-1 of files and streams, as raw bytes or hex
 * text. The SHA-1 functions share Sha1State: Sha1Update collects bytes into 64-byte blocks and
 * runs full ones through Sha1Blocks, and Sha1Final pads and writes the digest.
 * ComputeSliceSha1List also records the chaining value after each slice, which is why the state is
 * kept here rather than inside the library.
 */
#include "sdk/common/qos/sha1_digest.h"

// The block function is reached through the low-level interface, the only
// one that hands out the chaining value between blocks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "sdk/common/md5.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

// Whole 64-byte blocks through the chaining value `h`, by the library's
// block function (which uses the CPU's SHA instructions where it has them).
// Its context is only a carrier for `h`: the byte count lives in Sha1State.
void Sha1Blocks(uint32_t h[5], const uint8_t* p, size_t blocks) {
  SHA_CTX context;
  // Clears the context's own byte count and buffer; the starting values it sets are replaced by
  // `h` right after.
  SHA1_Init(&context);
  context.h0 = h[0];
  context.h1 = h[1];
  context.h2 = h[2];
  context.h3 = h[3];
  context.h4 = h[4];
  // A multiple of 64 bytes leaves nothing in the context's buffer, so h0 to h4 hold the full
  // result.
  SHA1_Update(&context, p, blocks * 64);
  h[0] = context.h0;
  h[1] = context.h1;
  h[2] = context.h2;
  h[3] = context.h3;
  h[4] = context.h4;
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

// A multiple of 64, so full reads go straight to the block function without being buffered.
constexpr size_t kStreamBlock = 8192;

}  // namespace

void Sha1Update(Sha1State* s, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s->length += length;
  // A partly filled block has to be completed first, since the bytes must be hashed in order.
  if (s->used > 0) {
    size_t take = std::min(length, sizeof(s->block) - s->used);
    std::memcpy(s->block + s->used, p, take);
    s->used += take;
    p += take;
    length -= take;
    if (s->used < sizeof(s->block)) return;
    Sha1Blocks(s->h, s->block, 1);
    s->used = 0;
  }
  // Straight from the caller's buffer: a long input costs one call, not one
  // copy and call per block.
  size_t blocks = length / sizeof(s->block);
  if (blocks > 0) {
    Sha1Blocks(s->h, p, blocks);
    p += blocks * sizeof(s->block);
    length -= blocks * sizeof(s->block);
  }
  // Fewer than 64 bytes are left here, so they fit the block and `used` stays below 64.
  std::memcpy(s->block, p, length);
  s->used = length;
}

void Sha1Final(Sha1State* s, uint8_t out[20]) {
  // Taken before padding, because the padding also goes through Sha1Update and raises the length.
  uint64_t bits = s->length * 8;
  uint8_t pad = 0x80;
  uint64_t length = s->length;
  // For 3 bytes of input this makes `used` 4; 52 zeros bring it to 56 and the 8 length bytes
  // complete the block. With 60 bytes `used` becomes 61, so the zeros fill that block and run on
  // to 56 in the next.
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
      // The digest takes each word most significant byte first, unlike Sha1StateHex.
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
    // The last read may be short and set the end flag, so the byte count decides, not the stream's
    // state.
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
      // Least significant byte first: the starting word 0x67452301 gives the text 01234567.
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
    // The state text covers whole blocks and not bytes waiting in `block`, hence the rule that
    // slices are multiples of 64. Only the last slice can be shorter, and its text is replaced
    // below.
    Sha1Update(&state, buffer.data(), static_cast<size_t>(got));
    (*slices)[offset] = {offset, static_cast<uint32_t>(got),
                         Sha1StateHex(state)};
    // With 150 bytes and slices of 64 the offsets are 0, 64 and 128, the last with length 22. With
    // exactly 128 bytes a further read returns nothing and `last` stays 64.
    last = offset;
    any = true;
    offset += static_cast<uint64_t>(got);
    if (in.eof()) break;
  }
  if (!any) return std::string();
  uint8_t digest[20];
  // Padding changes the state, so this must come after the last slice has been recorded.
  Sha1Final(&state, digest);
  std::string hex = Hex(digest, 20, false);
  (*slices)[last].digest = hex;
  return hex;
}

}  // namespace velk
