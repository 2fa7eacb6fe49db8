// Base64 of the credential header: the standard alphabet with "=" padding
// and no line breaks. The decoder skips anything outside the alphabet.
#ifndef VELK_SHARE_AUTH_BASE64_H_
#define VELK_SHARE_AUTH_BASE64_H_

#include <string>
#include <string_view>

namespace velk::share {

std::string Base64Encode(std::string_view bytes);

// Every 4 alphabet characters give 3 bytes; a final group of 2 or 3 gives 1
// or 2 bytes; a single left-over character gives nothing.
std::string Base64Decode(std::string_view text);

}  // namespace velk::share

#endif  // VELK_SHARE_AUTH_BASE64_H_
