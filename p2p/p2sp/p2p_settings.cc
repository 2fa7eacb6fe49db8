/*
 * Turns environment text into numeric limits, giving the caller's fallback for anything but a
 * plain decimal number in range.
 */
#include "p2p/p2sp/p2p_settings.h"

#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace velk::service {

uint64_t CountBoundSetting(const char* name, uint64_t fallback, uint64_t least,
                           uint64_t most) {
  const std::string text = platform::EnvironmentOr(name, "");
  // strtoull would skip leading blanks and wrap "-1" to a huge value, so the first character must
  // be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || value < least || value > most) return fallback;
  return value;
}

uint64_t ByteBoundSetting(const char* name, uint64_t fallback, uint64_t least) {
  return CountBoundSetting(name, fallback, least, 4ull << 30);
}

}  // namespace velk::service
