// For tests: an environment variable set for the life of an object.
#ifndef VELK_PLATFORM_SCOPED_ENV_TEST_SUPPORT_H_
#define VELK_PLATFORM_SCOPED_ENV_TEST_SUPPORT_H_

#include <stdlib.h>

#include <string>

namespace velk::platform {

// Sets `name` to `value` and puts back what was there (or nothing) after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SCOPED_ENV_TEST_SUPPORT_H_
