// velk_sandbox_setup_close: presses the close box of a running setup, as the
// player's desktop would: sends the close message to the window of process
// PID once it listens (retrying for up to WAIT_MS, default 60000).
//   velk_sandbox_setup_close PID [WAIT_MS]
// Exit status: 0 sent, 1 no window of PID listened in time, 2 bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/registered_message.h"

namespace {
constexpr uint32_t kCloseMessage = 0x0010;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: velk_sandbox_setup_close PID [WAIT_MS]\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long pid = std::strtoul(argv[1], &end, 10);
  long wait_ms = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 60000;
  if (end == argv[1] || *end != '\0' || pid == 0 || wait_ms < 0) return 2;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::string error;
  do {
    if (velk::platform::SendRemoteWindowMessage(static_cast<uint32_t>(pid),
                                                kCloseMessage, 0, 0, &error))
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  std::fprintf(stderr, "velk_sandbox_setup_close: %s\n", error.c_str());
  return 1;
}
