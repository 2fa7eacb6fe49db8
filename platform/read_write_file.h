// A file opened for reading and writing at one shared position, as a Windows
// file handle is: reads and writes move the position, and the file can be
// ended where the position stands. What is written goes to a copy beside the
// file, which Commit renames into place, so a process killed halfway leaves
// the old file whole and never a cut one that reads as valid.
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
  // Drops what was not committed.
  ~ReadWriteFile();
  ReadWriteFile(const ReadWriteFile&) = delete;
  ReadWriteFile& operator=(const ReadWriteFile&) = delete;

  // With `create` the handle starts empty, as if the file were created or
  // emptied, and the folder must exist; otherwise the file must exist. A
  // link at `path` is refused (ELOOP). A file already open is closed first,
  // dropping what it did not commit.
  bool Open(const std::string& path, bool create, int* error);
  bool valid() const { return fd_ >= 0; }

  // One read or write at the position, which moves past the bytes moved;
  // the count, or -1. The first change copies the file beside it.
  long Read(void* buffer, size_t size, int* error);
  long Write(const void* data, size_t size, int* error);
  // Cuts off everything after the position.
  bool TruncateAtPosition(int* error);
  bool Size(uint64_t* size, int* error) const;
  bool Position(uint64_t* position, int* error) const;

  // Carries what was written so far to the disk (the copy's bytes and its
  // permissions), so that a Commit with nothing written after it has no
  // data to wait for. Nothing written, nothing done. Blocks for the disk:
  // for a worker, not a game's frame.
  bool Flush(int* error);
  // Puts what was written in place of the file (a new file is readable and
  // writable by this user only, a replaced one keeps its permissions) and
  // closes the handle. Nothing written, nothing changes. On false the file
  // is as it was and the copy is gone. The copy reaches the disk before the
  // rename, so a power cut leaves the old file or the whole new one; the
  // rename itself reaches it with the kernel's next write-back of the
  // folder (no wait here: until then a power cut brings the old file back
  // whole).
  bool Commit(int* error);
  // Closes the handle and drops what was not committed.
  void Close();

 private:
  // Moves the handle to a copy beside the file at the same position.
  bool EnsureBeside(int* error);
  // The copy's permissions and bytes on the disk unless nothing was written
  // since; false with errno set.
  bool SyncCopy();

  int fd_ = -1;
  std::string path_;
  std::string beside_path_;  // empty while the handle is the file itself
  bool flushed_ = false;     // nothing written since the last Flush
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_READ_WRITE_FILE_H_
