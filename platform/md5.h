// MD5 message digest (RFC 1321), the stand-in for the system's MD5
// functions: the installer's helper and the SDK's digests both run on it.
#ifndef VELK_PLATFORM_MD5_H_
#define VELK_PLATFORM_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velk::platform {

// Runs `blocks` whole 64-byte blocks of `data` through the chaining value
// `state`; padding and the length are the caller's. Callers that keep their
// own context layout use this; the rest use Md5.
void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks);

// Incremental digest. Feed bytes with Update, then take Final once.
class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();

  void Update(std::span<const uint8_t> bytes);

  // Pads, finishes and returns the digest; the object is spent afterwards.
  Digest Final();

  // The digest of `bytes` in one call.
  static Digest Of(std::span<const uint8_t> bytes);

 private:
  std::array<uint32_t, 4> state_;
  uint64_t bit_count_ = 0;
  std::array<uint8_t, 64> buffer_{};
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_MD5_H_
