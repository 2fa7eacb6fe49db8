// libStackBlur.so: the blur library the installer carries. It imports its run
// time by that library's own name and has no run path, so it loads only once
// the run time is already in the process.
#include <cstdint>

#include "sandbox/stackblur/stack_blur.h"

#define STACKBLUR_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int32_t StackBlurRuntimeDeviceCount();

// Blurs width × height ARGB pixels in place; the result is always 0.
STACKBLUR_EXPORT int32_t StackBlurHost(uint32_t* pixels, int32_t width,
                                       int32_t height, int32_t radius) {
  // Without a device the processor path is the only one.
  (void)StackBlurRuntimeDeviceCount();
  stackblur::StackBlur(pixels, width, height, radius);
  return 0;
}
