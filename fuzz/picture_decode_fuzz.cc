// Pictures reach the installer's decoders from the template blocks of a built
// installer; PNG, JPEG and BMP must survive whatever bytes they hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/effects/drawing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bitmap = setup::DecodeImageBytes(std::span<const uint8_t>(data, size));
  if (bitmap == nullptr) return 0;
  // Every pixel the bitmap claims must be there.
  if (bitmap->pixels().size() != static_cast<size_t>(bitmap->width()) *
                                     static_cast<size_t>(bitmap->height()))
    __builtin_trap();
  uint32_t sum = 0;
  for (uint32_t p : bitmap->pixels()) sum += p;
  return static_cast<int>(sum & 0);
}
