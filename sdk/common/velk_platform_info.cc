/*
 * Holds the client type, environment type and language that the platform reports, and hands them
 * out to readers on any thread. The public methods log the call, check their arguments and work on
 * a shared state object. The two types are atomics and need no lock, while the language is copied
 * under a lock in both directions. The lock is held just for the exchange of the text, so logging
 * and writing to the caller's string happen outside it.
 */
#include "sdk/common/velk_platform_info.h"

#include <atomic>

#include "sdk/common/scoped_lock.h"
#include "sdk/common/velk_log.h"

namespace velk {

// The types are single values written during start-up; the language is a
// text, copied in and out under its own lock so that a reader on another
// thread never sees it half replaced.
class VelkPlatformInfo::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // Being atomic, each type can be read on one thread while another stores it, but the pair is not
  // updated as a unit: a reader may see a new client type with the old environment type.
  std::atomic<uint32_t> platform_type_{0};
  std::atomic<uint32_t> environment_type_{0};
  // Guards platform_language_ alone; any new access to that string has to take it as well.
  CriticalSection language_lock_;
  VelkString platform_language_{"zh_CN"};
};

// The first call builds the object. Initialization of a function-local static runs once even when
// several threads arrive together, so callers need no lock of their own.
VelkPlatformInfo& VelkPlatformInfo::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkPlatformInfo* const instance = new VelkPlatformInfo;
  return *instance;
}

// Each object gets its own state, so an instance built directly shares nothing with the one from
// Instance().
VelkPlatformInfo::VelkPlatformInfo() : pimpl_(std::make_shared<Pimpl>()) {}

VelkPlatformInfo::~VelkPlatformInfo() = default;

void VelkPlatformInfo::SetPlatformClientType(uint32_t type) {
  if (!pimpl_) return;
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]SetPlatformClientType, platform_type = "
            "[%u]",
            type);
  pimpl_->platform_type_ = type;
}

uint32_t VelkPlatformInfo::GetPlatformClientType() {
  if (!pimpl_) return 0;
  // Read once into a local, so the value logged and the value returned are the same even if a
  // setter runs in between.
  uint32_t type = pimpl_->platform_type_;
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]GetPlatformClientType, platform_type_ = "
            "[%u]",
            type);
  return type;
}

void VelkPlatformInfo::SetPlatformEnvironmentType(uint32_t type) {
  if (!pimpl_) return;
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]SetPlatformEnvironmentType, "
            "environment_type = [%u]",
            type);
  pimpl_->environment_type_ = type;
}

uint32_t VelkPlatformInfo::GetPlatformEnvironmentType() {
  if (!pimpl_) return 0;
  // As with the client type, a single load keeps the logged and returned values equal.
  uint32_t type = pimpl_->environment_type_;
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]GetPlatformEnvironmentType, "
            "environment_type_ = [%u]",
            type);
  return type;
}

VelkResult VelkPlatformInfo::SetPlatformLanguage(const VelkString& language) {
  if (!pimpl_) return kFailure;
  // Logged ahead of the check, so the trace also shows a call that is then refused.
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]SetPlatformLanguage, platform_language = "
            "[%s]",
            language.c_str());
  // Refused before anything is stored, so the previous language, or the initial zh_CN, stays in
  // force.
  if (language.size() == 0) {
    VELK_LOGF(kLogError,
              "[VelkPlatformInfo]SetPlatformLanguage, input param is "
              "invalid");
    return kErrorInvalidParam;
  }
  // The text is copied before the lock is taken. If that copy fails, the call returns kFailure
  // with the stored language unchanged, and readers do not wait while it is made.
  VelkString copy;
  if (!copy.assign(language.c_str(), language.size())) return kFailure;
  // Held until the function returns. Since copy was declared earlier, it is destroyed after the
  // lock has been released.
  ScopedLock guard(&pimpl_->language_lock_);
  pimpl_->platform_language_ = copy;
  return kSuccess;
}

VelkResult VelkPlatformInfo::GetPlatformLanguage(VelkString* out) {
  if (!pimpl_) return kFailure;
  // A missing target is reported as kErrorInvalidParam before the lock is touched.
  if (out == nullptr) {
    VELK_LOGF(kLogError,
              "[VelkPlatformInfo]GetPlatformLanguage, input param is "
              "invalid");
    return kErrorInvalidParam;
  }
  // Receives the text under the lock. The inner block ends the lock before the log call and before
  // the write to the caller's string, so neither can hold up a setter.
  VelkString language;
  {
    ScopedLock guard(&pimpl_->language_lock_);
    language = pimpl_->platform_language_;
  }
  VELK_LOGF(kLogTrace,
            "[VelkPlatformInfo]GetPlatformLanguage, platform_language = "
            "[%s]",
            language.c_str());
  *out = language;
  return kSuccess;
}

}  // namespace velk
