/*
 * Creates or opens named shared-memory objects and maps them whole or in part. Both ways of
 * opening turn the mapping name into an object name, check the descriptor, map it through MapFd
 * and close it, as the mapping lives on without it. The object name and the device and inode noted
 * at creation stay behind, so that Close can tell whether the name is still its own to remove.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file_mapping.h"
#include "platform/shared_view.h"

namespace velk::platform {
namespace {

bool IsPortableNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Removes at most one prefix, and only at the start; the comparison is case-sensitive.
std::string StripNamespacePrefix(const std::string& name) {
  for (const char* prefix : {"Local\\", "Global\\"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) return name.substr(n);
  }
  return name;
}

void AppendPortable(const std::string& text, std::string* name) {
  for (char c : text) name->push_back(IsPortableNameChar(c) ? c : '_');
}

// The identity of the object `fd` refers to, so that a later look-up of the
// name can tell whether the name still means that object.
bool ObjectIdentity(int fd, dev_t* device, ino_t* inode) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

}  // namespace

// The scope is read from the environment on each call, so a change affects later look-ups but not
// an object name already stored. With scope "run 7", "Local\\a b" becomes "/run_7.a_b"; an empty
// scope counts as unset.
std::string SharedMemoryObjectName(const std::string& mapping_name) {
  std::string name = "/";
  if (const char* scope = std::getenv(kObjectScopeVariable);
      scope != nullptr && scope[0] != '\0') {
    AppendPortable(scope, &name);
    name.push_back('.');
  }
  AppendPortable(StripNamespacePrefix(mapping_name), &name);
  return name;
}

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
  *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    // Drops the mapping held here, and its object if due, while object_name_ still names it.
    Close();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    object_name_ = std::move(other.object_name_);
    unlink_on_close_ = std::exchange(other.unlink_on_close_, false);
    device_ = other.device_;
    inode_ = other.inode_;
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
  // Has to precede the new object_name_, because Close looks up the old name to decide whether to
  // unlink it.
  Close();
  if (size == 0) {
    error_ = "size is 0";
    return false;
  }
  object_name_ = SharedMemoryObjectName(mapping_name);
  bool created = false;
  int open_error = 0;
  int fd = CreateOrOpenPrivateObject(object_name_, &created, &open_error);
  if (fd < 0) {
    error_ = std::string("shm_open: ") + std::strerror(open_error);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  // Only ever grows the object: shrinking it would take pages away from processes that already map
  // them. A larger object keeps its size, and just the first `size` bytes are mapped.
  if (ok && static_cast<size_t>(st.st_size) < size) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  if (!ok) {
    error_ = std::string("size: ") + std::strerror(errno);
  }
  ok = ok && MapFd(fd, size);
  // Only the object this call made is ours to remove: one that was there
  // already belongs to whoever made it, and others may still rely on it.
  if (ok && created && unlink_on_close) {
    // If the identity cannot be read, the flag stays false and the object is left in place, since
    // Close could not recognise it.
    unlink_on_close_ = ObjectIdentity(fd, &device_, &inode_);
  }
  close(fd);
  // A creation that failed halfway must not leave its name behind; an object that was there before
  // is kept.
  if (!ok && created) shm_unlink(object_name_.c_str());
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
  // Maps the object at its present size, so size() reports what the creator set, not a length the
  // caller asked for.
  ok = ok && MapFd(fd, static_cast<size_t>(st.st_size));
  close(fd);
  return ok;
}

void SharedMemory::Close() {
  if (address_ != nullptr) munmap(address_, WholePages(size_));
  // Runs even though the memory is already unmapped: the name and the noted identity are enough to
  // find the object.
  if (unlink_on_close_ && !object_name_.empty()) {
    // Removed only while the name still means the object we made: once
    // another creator replaced it, the name is theirs.
    int fd = shm_open(object_name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      dev_t device = 0;
      ino_t inode = 0;
      bool ours = ObjectIdentity(fd, &device, &inode) && device == device_ &&
                  inode == inode_;
      close(fd);
      if (ours) shm_unlink(object_name_.c_str());
    }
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
  // Only ENOENT proves absence. Another failure, such as EACCES on another user's object, counts
  // as existing.
  return errno != ENOENT;
}

bool SharedMemory::Unlink(const std::string& mapping_name) {
  return shm_unlink(SharedMemoryObjectName(mapping_name).c_str()) == 0;
}

}  // namespace velk::platform
