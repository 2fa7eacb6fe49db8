// A trivial crash sender for the hand-over benchmark: it signals the
// hand-over event of the area it is given at once and notes the moment in
// the file that VELK_TEST_SENDER_STAMP names. It reads nothing.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/named_semaphore.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::string name = argv[1];
  if (name.size() >= 2 && name.front() == '"')
    name = name.substr(1, name.size() - 2);
  velk::platform::NamedSemaphore event;
  if (!event.Open("Local\\CrashRptEvent_" + name, nullptr) || !event.Post()) {
    return 2;
  }
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (const char* stamp = std::getenv("VELK_TEST_SENDER_STAMP")) {
    if (FILE* out = std::fopen(stamp, "w")) {
      std::fprintf(
          out, "%lld\n",
          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      std::fclose(out);
    }
  }
  return 0;
}
