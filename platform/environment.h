// Deployment settings read from the process environment.
#ifndef VELK_PLATFORM_ENVIRONMENT_H_
#define VELK_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace velk::platform {

// The value of the environment variable `name`; `fallback` when it is unset
// or empty, so an empty assignment never switches a setting off by accident.
std::string EnvironmentOr(const char* name, const std::string& fallback);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_ENVIRONMENT_H_
