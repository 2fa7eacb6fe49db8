// The stream cipher that hides block names and payloads in an installer.
#ifndef VELK_INSTALLER_HELPER_RC4_H_
#define VELK_INSTALLER_HELPER_RC4_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarvel {

// Enciphers `data` under `key` from a fresh key schedule; the same call
// deciphers. Only the first 256 bytes of a longer key count. Callers pass a
// non-empty key (they substitute the default key first); an empty key leaves
// the schedule as the identity rather than divide by zero.
std::vector<uint8_t> Rc4Crypt(std::span<const uint8_t> data,
                              std::string_view key);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_RC4_H_
