/*
 * Writes diagnostic text to standard error, adding a newline where the text lacks one. Debug text
 * passes a switch that is decided on first use and then kept: the environment variable wins, and
 * otherwise an attached tracer turns output on. UTF-16 text is converted to UTF-8 and takes the
 * same path, while WriteStandardError itself ignores the switch.
 */
#include "platform/debug_output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velk::platform {

namespace {

void WriteAll(const char* data, size_t left) {
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a write of nothing, drops the rest silently, as callers get no result.
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Whether /proc/self/status names a tracer, read with system calls only.
bool TracedNow() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  size_t used = 0;
  // A read may return less than asked, so it repeats until end of file or 4095 bytes, leaving room
  // for the terminator strstr needs.
  while (used < sizeof(buffer) - 1 &&
         (n = read(fd, buffer + used, sizeof(buffer) - 1 - used)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';
  const char* at = std::strstr(buffer, "TracerPid:");
  if (at == nullptr) return false;
  at += sizeof("TracerPid:") - 1;
  while (*at == ' ' || *at == '\t') ++at;
  // The first digit decides: "TracerPid:\t0" means no tracer, "TracerPid:\t4312" means one.
  return *at >= '1' && *at <= '9';
}

// -1 until decided, then 0 or 1.
std::atomic<int> g_debug_output_on{-1};

}  // namespace

bool DebugOutputOn() {
  int on = g_debug_output_on.load(std::memory_order_relaxed);
  if (on >= 0) return on == 1;
  const char* setting = std::getenv("VELK_DEBUG_OUTPUT");
  if (setting != nullptr && std::strcmp(setting, "stderr") == 0) {
    on = 1;
  } else if (setting != nullptr && std::strcmp(setting, "off") == 0) {
    on = 0;
  } else {
    on = TracedNow() ? 1 : 0;
  }
  // Threads racing here may each decide; relaxed order is enough because the value guards no other
  // data. A tracer attached later goes unnoticed.
  g_debug_output_on.store(on, std::memory_order_relaxed);
  return on == 1;
}

void OutputDebugText(std::string_view text) {
  if (DebugOutputOn()) WriteStandardError(text);
}

void WriteStandardError(std::string_view text) {
  if (text.empty()) return;
  if (text.back() == '\n') {
    WriteAll(text.data(), text.size());
    return;
  }
  static const char kLineEnd[] = "\n";
  // Text and newline go in one call, so other writers are less likely to land between them.
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(kLineEnd), 1}};
  ssize_t n = 0;
  do {
    n = writev(STDERR_FILENO, parts, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return;
  // A short write (a full pipe) finishes in pieces.
  size_t written = static_cast<size_t>(n);
  if (written < text.size()) {
    WriteAll(text.data() + written, text.size() - written);
    written = text.size();
  }
  // For five bytes of text, a writev result of 6 is complete, 5 lacks only the newline, and 3
  // sends two more bytes first.
  if (written == text.size()) WriteAll(kLineEnd, 1);
}

void OutputDebugText16(std::u16string_view text) {
  constexpr size_t kMaxUnits = 8192;
  char buffer[kMaxUnits * 3];
  size_t n = 0;
  // Longer text is cut; a pair split by the cut ends in U+FFFD.
  size_t units = text.size() < kMaxUnits ? text.size() : kMaxUnits;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      buffer[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
      buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
      buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes from two units: never more than three bytes per unit.
      buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
      buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  OutputDebugText(std::string_view(buffer, n));
}

}  // namespace velk::platform
