/*
 * Reads one setting through getenv and returns a copy, which later changes to the environment
 * leave alone.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace velk::platform {

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
}

}  // namespace velk::platform
