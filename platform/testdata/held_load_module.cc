// A library whose load can be held: with VELK_HELD_LOAD_FDS="HELD,RELEASE"
// set, its constructor writes a byte to HELD and waits for one on RELEASE,
// so a test sees what other threads can do while the dynamic loader holds
// its lock for a load.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void HoldTheLoad() {
  const char* fds = std::getenv("VELK_HELD_LOAD_FDS");
  int held = -1;
  int release = -1;
  if (fds == nullptr || std::sscanf(fds, "%d,%d", &held, &release) != 2) {
    return;
  }
  char byte = 1;
  if (write(held, &byte, 1) != 1) return;
  while (read(release, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace
