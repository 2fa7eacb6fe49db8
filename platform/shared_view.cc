/*
 * Opens shared-memory objects as plain descriptors and maps views of them. MapView records each
 * view's length in a process-wide table, and UnmapView takes it out again, so callers need only
 * the address. A view does not depend on its handle, which may be closed first.
 */
#include "platform/shared_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/shared_memory.h"

namespace velk::platform {
namespace {

// Sizes of the views this process mapped, since munmap needs the length the
// callers never pass. The lock guards only this table.
std::mutex& ViewLock() {
  static std::mutex lock;
  return lock;
}
std::map<void*, size_t>& Views() {
  // Allocated once and never destroyed, so views can still be unmapped while static objects are
  // being torn down.
  static auto* views = new std::map<void*, size_t>;
  return *views;
}

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

}  // namespace

MappingHandle OpenMappingHandle(const std::string& mapping_name, size_t size,
                                bool create, int* error) {
  std::string name = SharedMemoryObjectName(mapping_name);
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0),
                      0600);
  if (fd < 0) {
    Fail(error, errno);
    return kInvalidMapping;
  }
  struct stat st {};
  // Without `create` the size is ignored. The tests stop at the first failing call, so errno below
  // belongs to it, and it is saved before close can change it.
  if (create && (::fstat(fd, &st) != 0 ||
                 (static_cast<uint64_t>(st.st_size) < size &&
                  ::ftruncate(fd, static_cast<off_t>(size)) != 0))) {
    Fail(error, errno);
    ::close(fd);
    return kInvalidMapping;
  }
  return fd;
}

void CloseMappingHandle(MappingHandle handle) {
  if (handle != kInvalidMapping) ::close(handle);
}

bool MappingSize(MappingHandle handle, uint64_t* size, int* error) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return Fail(error, errno);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void* MapView(MappingHandle handle, uint64_t offset, size_t size,
              ViewAccess access, int* error) {
  if (size == 0) {
    uint64_t total = 0;
    if (!MappingSize(handle, &total, error)) return nullptr;
    // Keeps the unsigned subtraction below from wrapping and rules out an empty view. With 10000
    // bytes and offset 4096, the view gets 5904.
    if (total <= offset) {
      Fail(error, EINVAL);
      return nullptr;
    }
    size = static_cast<size_t>(total - offset);
  }
  int prot = access == ViewAccess::kRead ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = ::mmap(nullptr, size, prot, MAP_SHARED, handle,
                      static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    Fail(error, errno);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(ViewLock());
  Views()[view] = size;
  return view;
}

bool UnmapView(void* view) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> hold(ViewLock());
    auto it = Views().find(view);
    if (it == Views().end()) return false;
    size = it->second;
    // The entry goes before the munmap: once the address is free, another thread's MapView may get
    // it and record its own length there.
    Views().erase(it);
  }
  return ::munmap(view, WholePages(size)) == 0;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Rounds up by integer division: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, so 8192;
// zero stays zero.
size_t WholePages(size_t size) {
  const size_t page = PageSize();
  return (size + page - 1) / page * page;
}

}  // namespace velk::platform
