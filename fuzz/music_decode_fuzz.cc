// The background music reaches the installer's decoder from the template
// blocks of a built installer; it must survive whatever bytes they hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/kit/music.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t samples =
      setup::kit::DecodeMusic(std::span<const uint8_t>(data, size));
  if (samples < -1) __builtin_trap();
  return 0;
}
