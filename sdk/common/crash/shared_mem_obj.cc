#include "sdk/common/crash/shared_mem_obj.h"

#include <cerrno>

#include "platform/file_mapping.h"
#include "platform/shared_memory.h"
#include "sdk/common/crash/named_mutex.h"

namespace velk::crash::CommonAppUtils {
namespace {

// Puts the value together lowest byte first, so neither alignment nor the host's byte order
// matters: 0C 00 00 00 reads as 12.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Guarded by `mutex` (across processes) for the view's bytes; the rest is
// the owner's. The view stays mapped from its first use (or the record's
// creation) until the object goes: a map and an unmap at every lock cost a
// caller two system calls that wait for the address space's lock.
struct Shared_mem_obj::Impl {
  platform::FileMapping mapping;
  uint8_t* view = nullptr;
  bool view_writable = false;
  bool locked = false;
  std::shared_ptr<NamedMutex> mutex;
  std::string name;
  uint32_t size = 0;
  int mode = 0;
};

Shared_mem_obj::Shared_mem_obj(const std::string& name, uint32_t size,
                               const std::string& mutex_name)
    : impl_(std::make_shared<Impl>()) {
  impl_->mutex = std::make_shared<NamedMutex>(mutex_name);
  impl_->name = name;
  impl_->size = size;
  impl_->mutex->Lock();
  int error = 0;
  if (!impl_->mapping.Open(name, /*writable=*/true, &error) &&
      error == ENOENT) {
    bool existed = false;
    if (impl_->mapping.Create(name, size, &existed, &error) && !existed) {
      void* view = impl_->mapping.MapView(0, size, /*writable=*/true, &error);
      if (view == nullptr) {
        impl_->mapping.Close();
      } else {
        // A new object reads as zeros: only the header needs writing, and
        // the pages below it stay untouched until the record uses them.
        auto* bytes = static_cast<uint8_t*>(view);
        if (size >= kSharedMemHeaderSize) {
          WriteU32(bytes, size);
          WriteU32(bytes + 4, kSharedMemMajorVer);
          WriteU32(bytes + 8, kSharedMemMinorVer);
        }
        impl_->view = bytes;
        impl_->view_writable = true;
      }
    }
  }
  impl_->mutex->Unlock();
}

Shared_mem_obj::~Shared_mem_obj() {
  if (impl_ == nullptr) return;
  if (impl_->locked) Unlock();
  if (impl_->view != nullptr) {
    platform::FileMapping::UnmapView(impl_->view, impl_->size);
  }
}

bool Shared_mem_obj::Exists(const std::string& name) {
  return platform::SharedMemory::Exists(name);
}

uint8_t* Shared_mem_obj::Lock(int mode) {
  Impl& impl = *impl_;
  impl.mutex->Lock();
  impl.locked = true;
  const bool writable = mode != kLockReadOnly;
  if (impl.view != nullptr && writable && !impl.view_writable) {
    platform::FileMapping::UnmapView(impl.view, impl.size);
    impl.view = nullptr;
  }
  if (impl.view == nullptr && impl.mapping.valid()) {
    impl.view = static_cast<uint8_t*>(
        impl.mapping.MapView(0, impl.size, writable, nullptr));
    impl.view_writable = writable;
  }
  if (impl.view == nullptr) {
    CrashLogWrite(kCrashLogError,
                  "[Shared_mem_obj]Shared_mem_obj(%s,size=%d) mapped_region "
                  "create failed",
                  impl.name.c_str(), static_cast<int>(impl.size));
    return nullptr;
  }
  impl.mode = mode;
  int header_size = -1, major = -1, minor = -1;
  if (impl.size >= kSharedMemHeaderSize) {
    header_size = static_cast<int>(ReadU32(impl.view));
    major = static_cast<int>(ReadU32(impl.view + 4));
    minor = static_cast<int>(ReadU32(impl.view + 8));
    if (static_cast<uint32_t>(header_size) == impl.size &&
        major == static_cast<int>(kSharedMemMajorVer) &&
        minor == static_cast<int>(kSharedMemMinorVer)) {
      return impl.view;
    }
  }
  CrashLogWrite(kCrashLogError,
                "[Shared_mem_obj]Shared_mem_obj(%s,size=%d) open "
                "failed,structure not match, shared_mem_size=%d, "
                "major_ver=%d, minor_ver=%d",
                impl.name.c_str(), static_cast<int>(impl.size), header_size,
                major, minor);
  return nullptr;
}

void Shared_mem_obj::Unlock() {
  Impl& impl = *impl_;
  impl.locked = false;
  impl.mutex->Unlock();
}

std::string Shared_mem_obj::GetName() const {
  return impl_ ? impl_->name : std::string();
}

uint32_t Shared_mem_obj::GetSize() const { return impl_ ? impl_->size : 0; }

}  // namespace velk::crash::CommonAppUtils
