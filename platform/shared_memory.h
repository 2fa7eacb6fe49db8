// Named shared memory (the stand-in for named file mappings): a mapping NAME is
// the POSIX shared-memory object "/NAME" with mode 0600, characters outside
// [A-Za-z0-9._-] replaced by '_'. With VELK_OBJECT_SCOPE set (to SCOPE) the
// object is "/SCOPE.NAME" instead, for this name and every named semaphore and
// mutex derived from it: a process tree run under a scope of its own (a
// sandbox run) meets only the named objects of that scope, as a logon session
// meets only its own local names.
#ifndef VELK_PLATFORM_SHARED_MEMORY_H_
#define VELK_PLATFORM_SHARED_MEMORY_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

inline constexpr char kObjectScopeVariable[] = "VELK_OBJECT_SCOPE";

// The object name a mapping name maps to ("Local\\a b" -> "/a_b").
std::string SharedMemoryObjectName(const std::string& mapping_name);

// A mapping this process created or opened; unmapped and closed on
// destruction. The object itself stays until Unlink (or, for the creator,
// until the owning SharedMemory is closed with unlink_on_close set, and then
// only while the name still means the object it created).
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;

  // Creates the object with `size` bytes, or opens it when it exists already
  // (it is then grown to `size` when smaller). Mode 0600; an existing object
  // that is not private to this user is refused. `unlink_on_close` takes
  // effect only when this call created the object: one opened here stays for
  // whoever made it.
  bool CreateOrOpen(const std::string& mapping_name, size_t size,
                    bool unlink_on_close);

  // Opens an existing object. It is refused unless it is owned by this user
  // with no access for anyone else, since its content steers what we load.
  bool OpenExisting(const std::string& mapping_name);

  uint8_t* data() const { return static_cast<uint8_t*>(address_); }
  size_t size() const { return size_; }
  bool valid() const { return address_ != nullptr; }
  const std::string& error() const { return error_; }

  void Close();

  // True when an object of that name exists, whoever owns it.
  static bool Exists(const std::string& mapping_name);

  // Removes the named object; answers false when there was none.
  static bool Unlink(const std::string& mapping_name);

 private:
  bool MapFd(int fd, size_t size);

  void* address_ = nullptr;
  size_t size_ = 0;
  std::string object_name_;
  bool unlink_on_close_ = false;
  // The object created, while unlink_on_close_ holds.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string error_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SHARED_MEMORY_H_
