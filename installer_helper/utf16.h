// Texts of the "ANSI" code page (UTF-8 here) as the UTF-16 that resources hold.
#ifndef VELK_INSTALLER_HELPER_UTF16_H_
#define VELK_INSTALLER_HELPER_UTF16_H_

#include <string>
#include <string_view>

namespace quarvel {

// Converts UTF-8 to UTF-16; each malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_UTF16_H_
