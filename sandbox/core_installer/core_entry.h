// How a program of this project reaches the stand-in core library compiled
// into it (its fuzzers and benchmark), as the installer does through the
// library's entry: the dispatcher answers the handler of a command code.
#ifndef VELK_SANDBOX_CORE_INSTALLER_CORE_ENTRY_H_
#define VELK_SANDBOX_CORE_INSTALLER_CORE_ENTRY_H_

#include <cstdint>

extern "C" intptr_t CoreLibraryEntry(intptr_t self, intptr_t command, intptr_t,
                                     intptr_t, intptr_t, intptr_t, intptr_t,
                                     intptr_t, intptr_t);
extern "C" void CoreStandInClearJournal();

namespace core_installer {

using CoreHandler = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t,
                                 intptr_t, intptr_t, intptr_t, intptr_t,
                                 intptr_t);

// The handler of command `code` (one that does nothing for an unknown code).
inline CoreHandler CoreCommand(int32_t code) {
  return reinterpret_cast<CoreHandler>(
      CoreLibraryEntry(0, code, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace core_installer

#endif  // VELK_SANDBOX_CORE_INSTALLER_CORE_ENTRY_H_
