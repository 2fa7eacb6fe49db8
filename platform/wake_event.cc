/*
 * Holds the state as an eventfd counter: Set makes it non-zero, Reset reads it back to zero, and
 * Wait only polls, so waiting leaves the event set for others.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velk::platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Set() {
  // The counter only needs to be non-zero; a full counter already is.
  uint64_t one = 1;
  while (write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() {
  uint64_t value = 0;
  // The descriptor is non-blocking, so resetting an unset event fails with EAGAIN and returns at
  // once.
  while (read(fd_, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::IsSet() const { return Wait(0); }

bool WakeEvent::Wait(int timeout_ms) const {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace velk::platform
