// libSetup_Call_VNR.so: the stand-in core installer library. The installer
// finds its entry through the image's entry address, which the link sets to
// CoreLibraryEntry; the install engine's commands come with the engine.
#include <cstdint>

#define CORE_INSTALLER_EXPORT extern "C" __attribute__((visibility("default")))

// The command dispatcher: the library's own address, a command code and the
// command's arguments. No command is known yet: every one answers 0.
CORE_INSTALLER_EXPORT intptr_t CoreLibraryEntry(intptr_t self, int32_t command,
                                                intptr_t, intptr_t, intptr_t,
                                                intptr_t) {
  (void)self;
  (void)command;
  return 0;
}
