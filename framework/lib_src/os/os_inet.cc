/*
 * Turns dotted IPv4 text into a network-order address and back, and judges by characters alone
 * whether a host text is numeric. Parser and printer handle the address as four bytes in text
 * order, so neither depends on the machine's byte order.
 */
#include "framework/lib_src/os/os_inet.h"

#include <cstdio>
#include <cstring>

int os_inet_aton(const char* text, uint32_t* address) {
  if (text == nullptr) return 0;
  uint8_t parts[4] = {};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return 0;
      ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    // A leading zero would read as octal in the classic parser.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return 0;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Stopping at the fourth digit keeps value at 999 or less, so a long run of digits cannot
      // overflow it.
      if (++digits > 3) return 0;
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (value > 255) return 0;
    parts[i] = static_cast<uint8_t>(value);
  }
  if (*p != '\0') return 0;
  uint32_t network_order = 0;
  std::memcpy(&network_order, parts, sizeof(network_order));
  // All four bytes are equal here, so the comparison holds in either byte order.
  if (network_order == 0xFFFFFFFFu) return 0;
  if (address != nullptr) *address = network_order;
  return 1;
}

const char* os_inet_ntop(int family, const void* address, char* buffer,
                         int size) {
  if (family != OS_AF_INET || address == nullptr || buffer == nullptr ||
      size <= 0) {
    return nullptr;
  }
  const auto* b = static_cast<const uint8_t*>(address);
  int n = std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", b[0],
                        b[1], b[2], b[3]);
  // snprintf returns the length without the NUL, so n equal to size already means a cut text.
  if (n < 0 || n >= size) return nullptr;
  return buffer;
}

bool os_is_numeric_host(const char* text) {
  if (text == nullptr) return true;
  return std::strspn(text, "1234567890.") == std::strlen(text);
}
