<<<<<<< HEAD
// Read-only view of a whole file, mapped rather than copied so that files of
// several hundred megabytes cost no more than their pages touched.
=======
// A file mapped read-write into memory at a fixed size: the stand-in for a
// file opened without sharing plus a file mapping on it, or a mapping on the
// paging file when the file cannot be had.
>>>>>>> wt/logger
#ifndef VELK_PLATFORM_MAPPED_FILE_H_
#define VELK_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
<<<<<<< HEAD
#include <optional>
#include <span>
=======
>>>>>>> wt/logger
#include <string>

namespace velk::platform {

<<<<<<< HEAD
// Owns one mapping; movable, not copyable. An empty file maps to an empty view.
class MappedFile {
 public:
  // Maps the regular file at `path`; nothing when it cannot be opened or
  // mapped.
  static std::optional<MappedFile> Open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
=======
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens (creating when missing, keeping the contents) `path` for exclusive
  // use by this process, grows it to `size` when shorter and maps the first
  // `size` bytes. A file that cannot be opened, or that another process holds,
  // is replaced by anonymous memory of the same size (backed_by_file() is then
  // false). Answers false only when nothing could be mapped at all.
  bool OpenExclusive(const std::string& path, size_t size);

  void Close();

  uint8_t* data() const { return static_cast<uint8_t*>(address_); }
  size_t size() const { return size_; }
  bool backed_by_file() const { return fd_ >= 0; }

 private:
  bool Map(int fd, size_t size);

  void* address_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
>>>>>>> wt/logger
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_MAPPED_FILE_H_
