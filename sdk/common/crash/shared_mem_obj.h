// Small fixed-size records that independent library copies open by name: a
// versioned 12-byte header, every access under a named mutex, and a typed
// view that checks the record's size against the type it expects.
#ifndef VELK_SDK_COMMON_CRASH_SHARED_MEM_OBJ_H_
#define VELK_SDK_COMMON_CRASH_SHARED_MEM_OBJ_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/common/crash/crash_log.h"

namespace velk::crash::CommonAppUtils {

inline constexpr uint32_t kSharedMemHeaderSize = 12;
inline constexpr uint32_t kSharedMemMajorVer = 1;
inline constexpr uint32_t kSharedMemMinorVer = 1;
inline constexpr int kLockReadWrite = 1;
inline constexpr int kLockReadOnly = 2;

// One record. Used by one thread at a time; across threads and processes the
// named mutex serialises every Lock ... Unlock span.
class Shared_mem_obj {
 public:
  // Creates the named mutex, then opens the mapping or creates it with the
  // header {size, 1, 1} and zeros behind it. An existing mapping of another
  // owner or with a wider mode is refused, never used as it is.
  Shared_mem_obj(const std::string& name, uint32_t size,
                 const std::string& mutex_name);
  ~Shared_mem_obj();
  Shared_mem_obj(const Shared_mem_obj&) = delete;
  Shared_mem_obj& operator=(const Shared_mem_obj&) = delete;

  static bool Exists(const std::string& name);

  // Takes the mutex and maps the record (mode 1 read/write, 2 read-only),
  // unless a view of it that serves the mode is mapped already. Null when
  // the view cannot be made or the header does not match; the mutex stays
  // held either way until Unlock.
  uint8_t* Lock(int mode);
  void Unlock();

  std::string GetName() const;
  uint32_t GetSize() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A view of the record as a `T` of exactly the record's size.
template <typename T>
class Shared_mem_ptr {
 public:
  Shared_mem_ptr(Shared_mem_obj* object, int mode) : object_(object) {
    if (object_ == nullptr) return;
    uint8_t* record = object_->Lock(mode);
    if (record == nullptr) return;
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof(size));
    if (size != sizeof(T)) {
      CrashLogWrite(kCrashLogError,
                    "[Shared_mem_obj] Shared_mem_obj(%s,size=%d) template type "
                    "size(%d) not match.",
                    object_->GetName().c_str(),
                    static_cast<int>(object_->GetSize()),
                    static_cast<int>(sizeof(T)));
      return;
    }
    record_ = reinterpret_cast<T*>(record);
  }
  ~Shared_mem_ptr() {
    if (object_ != nullptr) object_->Unlock();
  }
  Shared_mem_ptr(const Shared_mem_ptr&) = delete;
  Shared_mem_ptr& operator=(const Shared_mem_ptr&) = delete;

  T* get() const { return record_; }

 private:
  Shared_mem_obj* object_;
  T* record_ = nullptr;
};

}  // namespace velk::crash::CommonAppUtils

#endif  // VELK_SDK_COMMON_CRASH_SHARED_MEM_OBJ_H_
