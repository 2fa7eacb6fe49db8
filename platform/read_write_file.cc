/*
 * Gives a file handle whose changes go to a copy beside the target until Commit renames that copy
 * into place. Open takes the file itself or, with create, starts on an empty copy; otherwise the
 * first Write or TruncateAtPosition moves the handle to a copy through EnsureBeside. A non-empty
 * beside_path_ marks that fd_ is the copy, and flushed_ marks that the copy has been synced since
 * its last change. Close unlinks a copy that was not committed.
 */
#include "platform/read_write_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/exclusive_file.h"
#include "platform/paths.h"

namespace velk::platform {
namespace {

void Report(int* error) {
  if (error != nullptr) *error = errno;
}

void ReportCode(int* error, int code) {
  if (error != nullptr) *error = code;
}

bool WriteAll(int fd, const char* bytes, size_t size, int* error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so the caller is given EIO instead of a stale code.
      if (n == 0) errno = EIO;
      Report(error);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies all of `from` into `to` from their starts.
bool CopyContent(int from, int to, int* error) {
  char block[64 * 1024];
  off_t at = 0;
  for (;;) {
    // pread takes its own offset, so the copy starts at byte 0 wherever the source handle stands.
    ssize_t n = ::pread(from, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report(error);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, block, static_cast<size_t>(n), error)) return false;
    at += n;
  }
}

}  // namespace

ReadWriteFile::~ReadWriteFile() { Close(); }

bool ReadWriteFile::Open(const std::string& path, bool create, int* error) {
  Close();
  path_ = NormalizeSeparators(path);
  if (create) return EnsureBeside(error);
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Report(error);
    return false;
  }
  fd_ = fd;
  return true;
}

bool ReadWriteFile::EnsureBeside(int* error) {
  // The handle is already on its copy, so later changes go straight there.
  if (!beside_path_.empty()) return true;
  std::optional<std::string> fresh =
      CreateUniqueFile(DirName(path_), ReplacementPrefix(path_));
  if (!fresh) {
    Report(error);
    return false;
  }
  int fd = ::open(fresh->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Report(error);
    ::unlink(fresh->c_str());
    return false;
  }
  // Held while open, so a clean-up of left-over copies passes it by.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // With no file open, as in Open with create, the copy stays empty. Otherwise, at position 100 of
  // a 300-byte file, all 300 bytes are copied and the copy is then set back from 300 to 100.
  if (fd_ >= 0) {
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0 || !CopyContent(fd_, fd, error) ||
        ::lseek(fd, position, SEEK_SET) < 0) {
      if (position < 0) Report(error);
      ::close(fd);
      ::unlink(fresh->c_str());
      return false;
    }
    ::close(fd_);
  }
  // Adopted only after every step has worked; until then a failure leaves the handle on the
  // original file.
  fd_ = fd;
  beside_path_ = *fresh;
  return true;
}

long ReadWriteFile::Read(void* buffer, size_t size, int* error) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Report(error);
  return static_cast<long>(n);
}

long ReadWriteFile::Write(const void* data, size_t size, int* error) {
  if (fd_ < 0) {
    ReportCode(error, EBADF);
    return -1;
  }
  if (!EnsureBeside(error)) return -1;
  // Cleared before the bytes go out, so even a partial write makes the next SyncCopy sync again.
  flushed_ = false;
  // A regular file takes the whole write unless the disk is full; a short
  // write is reported by its count.
  size_t done = 0;
  const char* bytes = static_cast<const char*>(data);
  while (done < size) {
    ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report(error);
      // If 4 of 10 bytes went in before the failure, the count 4 is returned along with the error
      // code; -1 means none did.
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool ReadWriteFile::TruncateAtPosition(int* error) {
  if (fd_ < 0) {
    ReportCode(error, EBADF);
    return false;
  }
  if (!EnsureBeside(error)) return false;
  flushed_ = false;
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  // At position 40 a 100-byte copy keeps its first 40 bytes, and the position stays 40.
  if (position < 0 || ::ftruncate(fd_, position) != 0) {
    Report(error);
    return false;
  }
  return true;
}

bool ReadWriteFile::Size(uint64_t* size, int* error) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Report(error);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadWriteFile::Position(uint64_t* position, int* error) const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    Report(error);
    return false;
  }
  *position = static_cast<uint64_t>(at);
  return true;
}

bool ReadWriteFile::SyncCopy() {
  if (flushed_) return true;
  struct stat old_st {};
  // The copy takes over the mode of the file it will replace; when no regular file stands at the
  // path, it keeps the mode it was created with.
  if (::lstat(path_.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode) &&
      ::fchmod(fd_, old_st.st_mode & 07777) != 0) {
    return false;
  }
  if (::fsync(fd_) != 0) return false;
  flushed_ = true;
  return true;
}

bool ReadWriteFile::Flush(int* error) {
  if (fd_ < 0) {
    ReportCode(error, EBADF);
    return false;
  }
  // Without a copy nothing was changed, so there is nothing to sync.
  if (beside_path_.empty()) return true;
  if (!SyncCopy()) {
    Report(error);
    return false;
  }
  return true;
}

bool ReadWriteFile::Commit(int* error) {
  if (fd_ < 0) {
    ReportCode(error, EBADF);
    return false;
  }
  // Nothing was changed, so the handle is just closed and the file is left alone.
  if (beside_path_.empty()) {
    Close();
    return true;
  }
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never a renamed empty one.
  bool ok = SyncCopy();
  if (ok) ok = ::rename(beside_path_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    // Reported before Close, whose own system calls could overwrite errno.
    Report(error);
    Close();
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  // The copy's name went away with the rename, so Close must have nothing left to unlink.
  beside_path_.clear();
  flushed_ = false;
  return true;
}

void ReadWriteFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  flushed_ = false;
  if (!beside_path_.empty()) ::unlink(beside_path_.c_str());
  beside_path_.clear();
}

}  // namespace velk::platform
