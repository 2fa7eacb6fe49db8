// MD5 digests of buffers and files, as 32 lower-case hex digits.
#ifndef VELK_SDK_COMMON_MD5_H_
#define VELK_SDK_COMMON_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

struct Md5Context {
  uint32_t state[4];
  // Message length in bits, low word first.
  uint32_t count[2];
  uint8_t buffer[64];
  // Readable after Md5Final.
  uint8_t digest[16];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t length);
// Pads, writes the digest and clears the state, count and buffer.
void Md5Final(Md5Context* context);

// A new C text of 32 hex digits; the caller frees it with free(). Null only
// when the heap has no room for 33 bytes.
char* Md5OfBuffer(const void* data, size_t length);

// The file's digest, or the empty text when it cannot be opened or read.
std::string Md5OfFile(const std::u16string& path);

}  // namespace velk

#endif  // VELK_SDK_COMMON_MD5_H_
