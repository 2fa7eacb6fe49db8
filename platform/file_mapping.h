// A named file mapping whose views are made one byte range at a time: the
// POSIX shared-memory object SharedMemoryObjectName(NAME), mode 0600. An
// object of another owner, or one that others may open, is refused: mapping
// names are predictable, so this is what keeps another user's object out.
#ifndef VELK_PLATFORM_FILE_MAPPING_H_
#define VELK_PLATFORM_FILE_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

// Called from one thread at a time; the object holds no lock.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Creates the object with `size` bytes, or opens it when it exists already
  // (`*existed` tells which; an existing smaller object is grown). The
  // creator removes the name again on Close. False with an errno value in
  // `*error`; EACCES for an object that is not private to this user.
  bool Create(const std::string& name, uint64_t size, bool* existed,
              int* error);
  // Opens an existing object for reading only or for reading and writing.
  bool Open(const std::string& name, bool writable, int* error);

  bool valid() const { return fd_ >= 0; }
  // The object's size as it is now (another process may have grown it).
  uint64_t Size() const;

  // Maps `length` bytes from `offset`, a multiple of AllocationGranularity.
  // Null with EINVAL when the range passes the end of the object: a view
  // there would fault on first touch instead of failing here.
  void* MapView(uint64_t offset, size_t length, bool writable,
                int* error) const;
  static void UnmapView(void* address, size_t length);
  static uint32_t AllocationGranularity();

  void Close();
  static bool Unlink(const std::string& name);

 private:
  int fd_ = -1;
  bool writable_ = false;
  bool created_ = false;
  std::string object_name_;
};

// True when `fd` is owned by this user and no one else has any access.
bool IsPrivateToThisUser(int fd);

// Creates the shared-memory object `object_name` (mode 0600) or opens the
// existing one, refusing it with EACCES unless it is private to this user.
// Answers the descriptor, or -1 with an errno value in `*error`.
int CreateOrOpenPrivateObject(const std::string& object_name, bool* created,
                              int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FILE_MAPPING_H_
