// SHA-1 and MD5 digests with their hexadecimal texts, and the list of running
// SHA-1 states that a sliced upload sends with each slice.
#ifndef VELK_SDK_COMMON_QOS_SHA1_DIGEST_H_
#define VELK_SDK_COMMON_QOS_SHA1_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>

namespace velk {

// A SHA-1 in progress; `h` is the chaining value after every complete
// 64-byte block fed so far.
struct Sha1State {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t length = 0;  // bytes fed
  uint8_t block[64] = {};
  size_t used = 0;
};

void Sha1Update(Sha1State* state, const void* data, size_t length);
// Pads and writes the 20-byte digest; the state is spent.
void Sha1Final(Sha1State* state, uint8_t out[20]);

uint8_t* Sha1Digest(const void* data, size_t length, uint8_t out[20]);
uint8_t* Md5Digest(const void* data, size_t length, uint8_t out[16]);

// 40 upper-case hex digits.
std::string Sha1Hex(const void* data, size_t length);
// Empty when the file cannot be opened or holds nothing.
std::string Sha1HexOfFile(const std::string& utf8_path);
std::string Sha1HexOfWidePath(const std::u16string& path);
std::string Sha1HexOfStream(std::istream& in);

// 40 lower-case hex digits of the chaining value, each word least
// significant byte first.
std::string Sha1StateHex(const Sha1State& state);

struct SliceSha1 {
  uint64_t offset = 0;
  uint32_t length = 0;
  std::string digest;  // 40 lower-case hex digits
};

// Fills `slices` by offset with the running state after each slice, the last
// slice carrying the digest of the whole stream, which is also returned (in
// lower case); empty when nothing can be read. `slice_length` must be a
// multiple of 64.
std::string ComputeSliceSha1List(std::istream& in, uint32_t slice_length,
                                 std::map<uint64_t, SliceSha1>* slices);

}  // namespace velk

#endif  // VELK_SDK_COMMON_QOS_SHA1_DIGEST_H_
