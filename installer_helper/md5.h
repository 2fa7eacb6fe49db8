// MD5 message digest, the library's own: it shares nothing with the SDK.
#ifndef VELK_INSTALLER_HELPER_MD5_H_
#define VELK_INSTALLER_HELPER_MD5_H_

#include <array>
#include <cstdint>
#include <span>

namespace quarvel {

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
  void Transform(const uint8_t block[64]);

  std::array<uint32_t, 4> state_;
  uint64_t bit_count_ = 0;
  std::array<uint8_t, 64> buffer_{};
};

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_MD5_H_
