/*
 * Keeps numbers and texts in memory under numeric keys, with a separate map for each value type. A
 * setter refuses an empty text, traces the call and hands its map to Store; a getter hands its map
 * to Load and returns the copy. Both helpers take the same lock, so callers need none of their
 * own. The value traces leave out the two ticket keys.
 */
#include "sdk/common/common_info.h"

#include <map>

#include "sdk/common/scoped_lock.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {

// One lock guards all four maps; it is held for the map operation only, and
// traces are written before it is taken.
class CommonInfo::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // Binding the map to a reference does not read it, so callers may name it before the lock is
  // held; its contents are touched only under the guard.
  template <typename Map, typename Value>
  void Store(Map& map, uint32_t key, const Value& value) {
    ScopedLock guard(&lock_);
    map[key] = value;
  }
  template <typename Map>
  typename Map::mapped_type Load(const Map& map, uint32_t key) {
    ScopedLock guard(&lock_);
    // Looked up with find because [] would add an entry for each unknown key that is read, and
    // does not work on a const map.
    auto it = map.find(key);
    // The caller's copy is made before the guard is released, so a Store on another thread cannot
    // change it halfway.
    return it == map.end() ? typename Map::mapped_type() : it->second;
  }

  CriticalSection lock_;
  std::map<uint32_t, int32_t> ints_;
  std::map<uint32_t, uint64_t> longs_;
  std::map<uint32_t, std::string> strings_;
  std::map<uint32_t, std::u16string> wstrings_;
};

namespace {

// Tickets must never reach a log line.
bool IsSecretStringKey(uint32_t key) {
  return key == common_info_key::kClientSignTicket ||
         key == common_info_key::kPlatformTicket;
}

}  // namespace

CommonInfo& CommonInfo::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static CommonInfo* const instance = new CommonInfo;
  return *instance;
}

CommonInfo::CommonInfo() : pimpl_(std::make_shared<Pimpl>()) {}

CommonInfo::~CommonInfo() = default;

bool CommonInfo::SetWStringValue(uint32_t key, const std::u16string& value) {
  if (!pimpl_) return false;
  if (value.empty()) {
    VELK_LOGF(5, "[CommonInfo]SetWStringValue, input param is invalid[%u]",
              key);
    return false;
  }
  // The UTF-8 form is for the trace only; the UTF-16 text is stored as given.
  VELK_LOGF(1, "[CommonInfo]SetWStringValue, key = [%u], value = [%s]", key,
            WideToUtf8(value).c_str());
  pimpl_->Store(pimpl_->wstrings_, key, value);
  return true;
}

bool CommonInfo::SetStringValue(uint32_t key, const std::string& value) {
  if (!pimpl_) return false;
  if (value.empty()) {
    VELK_LOGF(5, "[CommonInfo]SetStringValue, input param is invalid[%u]", key);
    return false;
  }
  // A ticket skips the trace but is still stored below like other strings.
  if (!IsSecretStringKey(key)) {
    VELK_LOGF(1, "[CommonInfo]SetStringValue, key = [%u], value = [%s]", key,
              value.c_str());
  }
  pimpl_->Store(pimpl_->strings_, key, value);
  return true;
}

bool CommonInfo::SetLongValue(uint32_t key, uint64_t value) {
  if (!pimpl_) return false;
  VELK_LOGF(1, "[CommonInfo]SetLongValue, key = [%u], value = [%llu]", key,
            static_cast<unsigned long long>(value));
  pimpl_->Store(pimpl_->longs_, key, value);
  return true;
}

bool CommonInfo::SetIntValue(uint32_t key, int32_t value) {
  if (!pimpl_) return false;
  // The trace shows the value as unsigned, so -5 appears as 4294967291, while the map keeps -5.
  VELK_LOGF(1, "[CommonInfo]SetIntValue, key = [%u], value = [%u]", key,
            static_cast<uint32_t>(value));
  pimpl_->Store(pimpl_->ints_, key, value);
  return true;
}

int32_t CommonInfo::GetIntValue(uint32_t key) {
  return pimpl_ ? pimpl_->Load(pimpl_->ints_, key) : 0;
}

uint64_t CommonInfo::GetLongValue(uint32_t key) {
  return pimpl_ ? pimpl_->Load(pimpl_->longs_, key) : 0;
}

std::string CommonInfo::GetStringValue(uint32_t key) {
  return pimpl_ ? pimpl_->Load(pimpl_->strings_, key) : std::string();
}

std::u16string CommonInfo::GetWStringValue(uint32_t key) {
  return pimpl_ ? pimpl_->Load(pimpl_->wstrings_, key) : std::u16string();
}

}  // namespace velk
