// IPv4 address texts: a strict dotted-quad parser and its printer.
#ifndef VELK_FRAMEWORK_OS_OS_INET_H_
#define VELK_FRAMEWORK_OS_OS_INET_H_

#include <cstdint>

inline constexpr int OS_AF_INET = 2;

// 1 when `text` is four decimal parts of 0..255 (no short forms, no leading
// zeros, no other characters), with the address in network order in
// `*address`; 0 otherwise. 255.255.255.255 counts as invalid, as the broadcast
// address is what the classic parser answers for a failure.
int os_inet_aton(const char* text, uint32_t* address);

// Writes "%u.%u.%u.%u" of a family-2 address (network order) into `buffer`.
// Null for another family, a null argument, a size below 1 or no room.
const char* os_inet_ntop(int family, const void* address, char* buffer,
                         int size);

// True when `text` holds only digits and dots (an empty text too).
bool os_is_numeric_host(const char* text);

#endif  // VELK_FRAMEWORK_OS_OS_INET_H_
