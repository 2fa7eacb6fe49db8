#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>

namespace velk::platform {

void OutputDebugText(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velk::platform
