// Read-only view of a whole file, mapped rather than copied so that files of
// several hundred megabytes cost no more than their pages touched.
#ifndef VELK_PLATFORM_MAPPED_FILE_H_
#define VELK_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velk::platform {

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
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_MAPPED_FILE_H_
