// The cipher of the records the library keeps on this machine (the
// personal-information cache, the offline achievement records, the asset
// snapshots): chained 16-cycle TEA under the build's key, and the printable
// form of its cipher bytes (base64) for records that travel as text.
#ifndef VELK_SDK_COMMON_STRING_CIPHER_H_
#define VELK_SDK_COMMON_STRING_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

inline constexpr int kCipherCycles = 16;
inline constexpr size_t kCipherKeyLength = 16;
inline constexpr size_t kCipherBlockLength = 8;
// Header byte, pad (0 to 7 bytes), 2 salt bytes, 7 zero tail bytes.
inline constexpr size_t kCipherMaxOverhead = 17;

// The key text this build was configured with; its first 16 characters are
// the key. Files of another build read back only when those 16 agree.
const std::string& CipherKeyText();

// One 8-byte block under a 16-byte key; `out` may be `block`. Records use
// kCipherCycles; 32 gives the textbook algorithm.
void CipherEncryptBlock(const uint8_t* block, const uint8_t* key, uint8_t* out,
                        int cycles = kCipherCycles);
void CipherDecryptBlock(const uint8_t* block, const uint8_t* key, uint8_t* out,
                        int cycles = kCipherCycles);

// Frames and enciphers `n` bytes into `out`, which holds at least
// n + kCipherMaxOverhead bytes; `*out_len` gets the cipher length.
void CipherEncrypt(const uint8_t* plain, size_t n, const uint8_t* key,
                   uint8_t* out, size_t* out_len);
// `*out_len` is the capacity of `out` on entry and the plain length on
// success. False for a length that is not a multiple of 8 or under 16, a
// plain text longer than the capacity, or a tail that is not all zero (a
// wrong key or a damaged text).
bool CipherDecrypt(const uint8_t* cipher, size_t length, const uint8_t* key,
                   uint8_t* out, size_t* out_len);

// Replace a non-empty byte string by its cipher text, or a cipher text by its
// plain bytes, under the build's key. False, with the text left alone, for an
// empty text or a rejected cipher text.
bool EncryptString(std::string* text);
bool DecryptString(std::string* text);

// The printable form: EncryptString, then base64. False for empty bytes.
bool EncodeCipherText(std::string_view plain, std::string* text);
// Back from the printable form. False for a text that is not canonical
// base64 or does not decipher; `*plain` is then empty.
bool DecodeCipherText(const std::string& text, std::string* plain);

}  // namespace velk

#endif  // VELK_SDK_COMMON_STRING_CIPHER_H_
