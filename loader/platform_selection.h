// Platform selection: reads the launch record of a game, picks the proxy of
// the edition that launched it and keeps the one current proxy. Game thread.
#ifndef VELK_LOADER_PLATFORM_SELECTION_H_
#define VELK_LOADER_PLATFORM_SELECTION_H_

#include <cstdint>

#include "loader/velk_proxy.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

namespace velk {

// The proxy the entry points forward to, or null.
VelkProxy* CurrentProxy();

// Finalizes the current proxy (its implementation is finalized and unloaded).
void FinalizeCurrentProxy();

// The last launch record read; kept until the process ends.
const VelkLaunchSharedMemory& LastLaunchRecord();

// Reads the record of `game_id` and makes a proxy of its edition current.
bool DetectPlatform(uint64_t game_id, int32_t argc, const char* const* argv);

// Counts the implementation libraries loaded, so a listener registered with an
// earlier one can tell that it must register again.
uint64_t ImplementationGeneration();
void NoteImplementationLoaded();

}  // namespace velk

#endif  // VELK_LOADER_PLATFORM_SELECTION_H_
