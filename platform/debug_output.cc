#include "platform/debug_output.h"

#include <cstdio>

namespace velk::platform {

void OutputDebugText(const char* text) {
  std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
  std::fflush(stderr);
}

}  // namespace velk::platform
