// The crash component's copy of the local string cipher: the same framing
// and chaining, keyed by the first 16 bytes of the component's own key text
// (a setting of the build) rather than the SDK's.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_STRING_CIPHER_H_
#define VELK_SDK_COMMON_CRASH_CRASH_STRING_CIPHER_H_

#include <string>

namespace velk::crash {

const std::string& CrashKeyText();

// False, text unchanged, for an empty text or one that does not decipher.
bool EncryptString(std::string* text);
bool DecryptString(std::string* text);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_STRING_CIPHER_H_
