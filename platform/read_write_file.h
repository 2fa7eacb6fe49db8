// A file opened for reading and writing at one shared position, as a Windows
// file handle is: reads and writes move the position, and the file can be
// ended where the position stands.
#ifndef VELK_PLATFORM_READ_WRITE_FILE_H_
#define VELK_PLATFORM_READ_WRITE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

// Not thread-safe: its owner serialises the calls. Every failure leaves the
// system error in `*error` when given.
class ReadWriteFile {
 public:
  ReadWriteFile() = default;
  ~ReadWriteFile();
  ReadWriteFile(const ReadWriteFile&) = delete;
  ReadWriteFile& operator=(const ReadWriteFile&) = delete;

  // With `create` the file is created, or emptied when it exists (readable
  // and writable by this user only when new); otherwise it must exist. A
  // file already open is closed first.
  bool Open(const std::string& path, bool create, int* error);
  bool valid() const { return fd_ >= 0; }

  // One read or write at the position, which moves past the bytes moved;
  // the count, or -1.
  long Read(void* buffer, size_t size, int* error);
  long Write(const void* data, size_t size, int* error);
  // Cuts off everything after the position.
  bool TruncateAtPosition(int* error);
  bool Size(uint64_t* size, int* error) const;
  bool Position(uint64_t* position, int* error) const;

  void Close();

 private:
  int fd_ = -1;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_READ_WRITE_FILE_H_
