/*
 * Maps a regular file read-only and hands the mapping from object to object, so that exactly one
 * of them unmaps it; null data_ means there is nothing to unmap.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/shared_view.h"

namespace velk::platform {

std::optional<MappedFile> MappedFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  size_t size = static_cast<size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file succeeds here without a mapping.
  if (size == 0) {
    close(fd);
    return MappedFile(nullptr, 0);
  }
  void* data = mmap(nullptr, WholePages(size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping keeps the file's pages reachable after the descriptor closes.
  close(fd);
  if (data == MAP_FAILED) return std::nullopt;
  return MappedFile(static_cast<const uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // size_ is the file's length in bytes, so the mapped length is worked out again with
    // WholePages, just as Open did.
    if (data_ != nullptr)
      munmap(const_cast<uint8_t*>(data_), WholePages(size_));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), WholePages(size_));
}

}  // namespace velk::platform
