// Files that several processes of one user map at once: a pocket segment or a
// bus channel is such a file, and each process maps it itself. Only regular
// files of this user with mode 0600 are opened, never through a link, so no
// other user can hand us a mapping. A lock on a file is an advisory lock that
// the kernel drops when its holder dies.
#ifndef VELK_PLATFORM_SHARED_FILE_H_
#define VELK_PLATFORM_SHARED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

// One open descriptor; movable, not copyable. Not thread-safe.
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Creates `path` (mode 0600) and fails with EEXIST when it exists: this is
  // what decides which of two processes is the creator.
  bool CreateNew(const std::string& path, int* error);
  // Opens an existing file for reading and writing; EACCES for a file that is
  // not a regular file private to this user.
  bool OpenExisting(const std::string& path, int* error);
  // Creates the file when missing, else opens it as OpenExisting does.
  bool OpenOrCreate(const std::string& path, int* error);

  bool valid() const { return fd_ >= 0; }
  void Close();

  bool ReadAt(uint64_t offset, void* out, size_t size) const;
  bool WriteAt(uint64_t offset, const void* bytes, size_t size) const;
  bool Resize(uint64_t size) const;
  // The size in bytes, or -1 when it cannot be read.
  int64_t Size() const;
  // The size the open's own check read: what Size() would answer right after
  // the open, without asking again.
  int64_t SizeAtOpen() const { return size_at_open_; }

  // Maps `size` bytes from the start, shared with every other mapping of the
  // file. Null with `*error` on failure.
  void* Map(size_t size, bool writable, int* error) const;

  // Blocks until this descriptor holds the file's exclusive lock.
  bool Lock() const;
  void Unlock() const;

 private:
  bool Adopt(int fd, int* error);

  int fd_ = -1;
  int64_t size_at_open_ = -1;
};

bool UnmapShared(void* address, size_t size);
// Deletes the file at `path`; false with `*error` when it cannot.
bool DeleteSharedFile(const std::string& path, int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SHARED_FILE_H_
