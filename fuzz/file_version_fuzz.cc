// A module's version record read from its ELF file: any file gives a version
// or a refusal. The bytes stand in an anonymous file, named by its /proc path,
// so the reader meets them as it meets a module on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("file_version_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0) return 0;
  size_t written = 0;
  while (written < size) {
    ssize_t n = pwrite(fd, data + written, size - written,
                       static_cast<off_t>(written));
    if (n <= 0) return 0;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  velk::platform::FileVersion version;
  int error = 0;
  if (!velk::platform::ReadFileVersion(path, &version, &error) &&
      error != ENODATA) {
    std::abort();
  }
  return 0;
}
