// The MD5 text that an installer's "Md5" block carries for its "Res" block.
#ifndef VELK_INSTALLER_HELPER_MD5_TEXT_H_
#define VELK_INSTALLER_HELPER_MD5_TEXT_H_

#include <cstdint>
#include <span>
#include <string>

namespace quarvel {

// The MD5 digest of `bytes` as 32 upper-case hexadecimal characters.
std::string Md5Text(std::span<const uint8_t> bytes);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_MD5_TEXT_H_
