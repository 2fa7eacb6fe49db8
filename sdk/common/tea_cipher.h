// The body cipher of the service channel: TEA over big-endian words in a
// chained mode, with a random salt in front and a zero tail that proves a
// correct key on decryption. Backend calls use 16 rounds.
#ifndef VELK_SDK_COMMON_TEA_CIPHER_H_
#define VELK_SDK_COMMON_TEA_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::share {

using TeaKey = std::array<uint8_t, 16>;

inline constexpr int kTeaBodyRounds = 16;
inline constexpr size_t kTeaBlockSize = 8;
inline constexpr size_t kTeaMinCipherLength = 16;

// Writes n random bytes; false when no random bytes could be had.
using TeaRandomFill = bool (*)(uint8_t* out, size_t n);

// Draws from the cryptographic random source.
bool TeaSecureRandomFill(uint8_t* out, size_t n);

// One block; `in` and `out` may be the same 8 bytes.
void TeaEncryptBlock(const uint8_t* in, uint8_t* out, const TeaKey& key,
                     int rounds);
void TeaDecryptBlock(const uint8_t* in, uint8_t* out, const TeaKey& key,
                     int rounds);

// Length of the ciphertext of a plain text of `plain_length` bytes: a
// multiple of 8, at least 16.
size_t TeaCipherLength(size_t plain_length);

// Encrypts `plain` into `*out`. `fill` supplies the salt and pad bytes (the
// cryptographic source when null). False when no random bytes were had.
bool TeaEncrypt(std::string_view plain, const TeaKey& key, std::string* out,
                int rounds = kTeaBodyRounds, TeaRandomFill fill = nullptr);

// Decrypts `cipher` into `*out`. False, with `*out` empty, for a length that
// is not a multiple of 8 or below 16, a bad pad count, a plain text longer
// than `capacity`, or a tail that is not all zero (a wrong key or a tampered
// text).
bool TeaDecrypt(std::string_view cipher, const TeaKey& key, size_t capacity,
                std::string* out, int rounds = kTeaBodyRounds);

}  // namespace velk::share

#endif  // VELK_SDK_COMMON_TEA_CIPHER_H_
