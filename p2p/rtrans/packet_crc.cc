// A packet's CRC-32; see packet_crc.h. The bytes are folded 16 at a time
// into a 128-bit remainder by carry-less multiplies with powers of x mod P,
// which is then reduced to 32 bits by Barrett's method; the last bytes
// short of 16 go through zlib.
#include "p2p/rtrans/packet_crc.h"

#include <immintrin.h>
#include <zlib.h>

namespace rtrans_core {
namespace {

// The constants, bit-reflected as the CRC is: the two of the 16-byte fold,
// the one of the last 8-byte fold, and P with its Barrett quotient.
constexpr long long kFold16Low = 0x1751997d0;
constexpr long long kFold16High = 0x0ccaa009e;
constexpr long long kFold8 = 0x163cd6124;
constexpr long long kPoly = 0x1db710641;
constexpr long long kBarrett = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(
    uint32_t crc, const uint8_t* data, size_t size) {
  const __m128i fold16 = _mm_set_epi64x(kFold16High, kFold16Low);
  __m128i x =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)),
                    _mm_cvtsi32_si128(static_cast<int>(~crc)));
  data += 16;
  size -= 16;
  for (; size >= 16; data += 16, size -= 16) {
    const __m128i low = _mm_clmulepi64_si128(x, fold16, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, fold16, 0x11);
    x = _mm_xor_si128(_mm_xor_si128(low, high),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
  }
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 bits to 96, then to 64.
  x = _mm_xor_si128(_mm_srli_si128(x, 8),
                    _mm_clmulepi64_si128(fold16, x, 0x01));
  __m128i t = _mm_and_si128(x, low32);
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(t, _mm_set_epi64x(0, kFold8), 0x00));
  // 64 bits to the 32 of the remainder.
  const __m128i barrett = _mm_set_epi64x(kBarrett, kPoly);
  t = _mm_and_si128(
      _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, barrett, 0x00));
  const uint32_t remainder = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  return static_cast<uint32_t>(
      crc32(~remainder, data, static_cast<uInt>(size)));
}

bool HasCarrylessMultiply() {
  static const bool has =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

}  // namespace

uint32_t PacketCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  if (size >= 16 && HasCarrylessMultiply()) {
    return FoldedCrc32(crc, data, size);
  }
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

}  // namespace rtrans_core
