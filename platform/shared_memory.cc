#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velk::platform {
namespace {

bool IsPortableNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::string StripNamespacePrefix(const std::string& name) {
  for (const char* prefix : {"Local\\", "Global\\"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) return name.substr(n);
  }
  return name;
}

}  // namespace

std::string SharedMemoryObjectName(const std::string& mapping_name) {
  std::string name = "/";
  for (char c : StripNamespacePrefix(mapping_name)) {
    name.push_back(IsPortableNameChar(c) ? c : '_');
  }
  return name;
}

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
  *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    object_name_ = std::move(other.object_name_);
    unlink_on_close_ = std::exchange(other.unlink_on_close_, false);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool SharedMemory::MapFd(int fd, size_t size) {
  void* address =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    error_ = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  address_ = address;
  size_ = size;
  return true;
}

bool SharedMemory::CreateOrOpen(const std::string& mapping_name, size_t size,
                                bool unlink_on_close) {
  Close();
  if (size == 0) {
    error_ = "size is 0";
    return false;
  }
  object_name_ = SharedMemoryObjectName(mapping_name);
  int fd = shm_open(object_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = std::string("shm_open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<size_t>(st.st_size) < size) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  if (!ok) {
    error_ = std::string("size: ") + std::strerror(errno);
  }
  ok = ok && MapFd(fd, size);
  close(fd);
  if (ok) unlink_on_close_ = unlink_on_close;
  return ok;
}

bool SharedMemory::OpenExisting(const std::string& mapping_name) {
  Close();
  object_name_ = SharedMemoryObjectName(mapping_name);
  int fd = shm_open(object_name_.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("shm_open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error_ = std::string("fstat: ") + std::strerror(errno);
  } else if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
    error_ = "shared memory " + object_name_ +
             " is not private to this user (owner or mode)";
    ok = false;
  } else if (st.st_size <= 0) {
    error_ = "shared memory " + object_name_ + " is empty";
    ok = false;
  }
  ok = ok && MapFd(fd, static_cast<size_t>(st.st_size));
  close(fd);
  return ok;
}

void SharedMemory::Close() {
  if (address_ != nullptr) munmap(address_, size_);
  if (unlink_on_close_ && !object_name_.empty()) {
    shm_unlink(object_name_.c_str());
  }
  address_ = nullptr;
  size_ = 0;
  unlink_on_close_ = false;
}

bool SharedMemory::Exists(const std::string& mapping_name) {
  int fd = shm_open(SharedMemoryObjectName(mapping_name).c_str(),
                    O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != ENOENT;
}

bool SharedMemory::Unlink(const std::string& mapping_name) {
  return shm_unlink(SharedMemoryObjectName(mapping_name).c_str()) == 0;
}

}  // namespace velk::platform
