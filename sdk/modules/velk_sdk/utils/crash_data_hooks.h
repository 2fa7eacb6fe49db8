// What the utilities need of the crash reporter and the storage helper when
// the game's crash callback is wired: the reporter's named data items and the
// game-crashed marker file. The crash component fills these in when it
// installs; until then both are empty and the crash callback cannot be
// registered.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_CRASH_DATA_HOOKS_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_CRASH_DATA_HOOKS_H_

#include <cstdint>
#include <functional>

#include "sdk/common/crash/crash_data_item.h"

namespace velk {

// A named block of bytes the crash reporter owns and adds, up to its valid
// length, to every later crash report.
using CrashDataItem = crash::CrashDataItem;

struct CrashDataHooks {
  // Creates the item `name` of `size` bytes; null when the reporter is not
  // installed or refuses.
  std::function<CrashDataItem*(const char* name, uint32_t size)> add_data;
  // Writes the game-crashed marker of the current game; runs first at a
  // crash.
  std::function<bool()> save_game_crashed_marker;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_CRASH_DATA_HOOKS_H_
