// The run time the blur library needs in the process before it loads. It has
// no compute device: the blur runs on the processor.
#include <cstdint>

#define STACKBLUR_RUNTIME_EXPORT \
  extern "C" __attribute__((visibility("default")))

STACKBLUR_RUNTIME_EXPORT int32_t StackBlurRuntimeDeviceCount() { return 0; }
