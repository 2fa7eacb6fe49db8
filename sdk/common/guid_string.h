// The GUID text that names a backend request: 36 characters of a new random
// (version 4) GUID.
#ifndef VELK_SDK_COMMON_GUID_STRING_H_
#define VELK_SDK_COMMON_GUID_STRING_H_

#include <cstdint>
#include <string>

namespace velk {

// A new GUID as "XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX" (the third group in
// lower case). False, with `out` empty, when no random bits can be had.
bool GetGuidString(std::string* out);

// The text form of the GUID whose 16 bytes are `bytes` (Data1, Data2 and
// Data3 little-endian, as a GUID lies in memory, then the eight of Data4).
std::string FormatGuid(const uint8_t bytes[16]);

}  // namespace velk

#endif  // VELK_SDK_COMMON_GUID_STRING_H_
