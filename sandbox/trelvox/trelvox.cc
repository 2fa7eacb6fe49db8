// The stand-in for the in-house component library: each export the game-side
// library calls writes one line to the file named by VELK_TRELVOX_JOURNAL, so
// a test sees what was called and with what. Built twice: the whole component,
// and one without "SetOpenID" (TRELVOX_WITHOUT_SET_OPEN_ID).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Journal(const char* line, uint64_t value, bool with_value) {
  const char* path = std::getenv("VELK_TRELVOX_JOURNAL");
  if (path == nullptr || *path == '\0') return;
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  if (with_value) {
    std::fprintf(file, "%s %" PRIu64 "\n", line, value);
  } else {
    std::fprintf(file, "%s\n", line);
  }
  std::fclose(file);
}

}  // namespace

extern "C" {

#ifndef TRELVOX_WITHOUT_SET_OPEN_ID
__attribute__((visibility("default"))) void SetOpenID(uint64_t velk_id) {
  Journal("SetOpenID", velk_id, true);
}
#endif

__attribute__((visibility("default"))) void Finalize() {
  Journal("Finalize", 0, false);
}

}  // extern "C"
