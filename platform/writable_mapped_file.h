// A file mapped read-write into memory at a fixed size: the stand-in for a
// file opened without sharing plus a file mapping on it, or a mapping on the
// paging file when the file cannot be had.
#ifndef VELK_PLATFORM_WRITABLE_MAPPED_FILE_H_
#define VELK_PLATFORM_WRITABLE_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

class WritableMappedFile {
 public:
  WritableMappedFile() = default;
  ~WritableMappedFile();
  WritableMappedFile(const WritableMappedFile&) = delete;
  WritableMappedFile& operator=(const WritableMappedFile&) = delete;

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
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_WRITABLE_MAPPED_FILE_H_
