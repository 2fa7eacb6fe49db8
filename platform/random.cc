/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked or be
 * interrupted; size 0 succeeds without a call.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace velk::platform {

bool RandomBytes(void* out, size_t size, int* error) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error != nullptr) *error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace velk::platform
