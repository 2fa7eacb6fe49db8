/*
 * Decides from a game's launch record which proxy serves the process. DetectPlatform reads the
 * record, keeps it for LastLaunchRecord and, by its platform flag, has SelectProxy reuse the
 * current proxy or replace it. The pointer, the record and the generation count are process-wide
 * and unlocked, so callers must stay on one thread.
 */
#include "loader/platform_selection.h"

#include <new>
#include <string>

#include "platform/debug_output.h"

namespace velk {
namespace {

VelkProxy* g_current_proxy = nullptr;
uint64_t g_implementation_generation = 0;

VelkLaunchSharedMemory& MutableLaunchRecord() {
  static VelkLaunchSharedMemory record;
  return record;
}

template <typename Proxy>
void SelectProxy(uint64_t game_id, int32_t argc, const char* const* argv) {
  // Built only to ask the type for its platform number, which is compared with that of the current
  // proxy.
  Proxy probe_type;
  int32_t wanted = probe_type.GetPlatformType();
  if (g_current_proxy != nullptr &&
      g_current_proxy->GetPlatformType() == wanted) {
    // The same platform again keeps the proxy and only hands it the new game id and arguments.
    g_current_proxy->SetLaunchArguments(game_id, argc, argv);
    return;
  }
  FinalizeCurrentProxy();
  Proxy* proxy = new (std::nothrow) Proxy();
  if (proxy == nullptr) return;
  proxy->SetLaunchArguments(game_id, argc, argv);
  g_current_proxy = proxy;
}

}  // namespace

VelkProxy* CurrentProxy() { return g_current_proxy; }

void FinalizeCurrentProxy() {
  VelkProxy* proxy = g_current_proxy;
  // Cleared before Finalize runs, so code that asks for the current proxy during the shutdown gets
  // null, not one half torn down.
  g_current_proxy = nullptr;
  if (proxy != nullptr) proxy->Finalize();
}

const VelkLaunchSharedMemory& LastLaunchRecord() {
  return MutableLaunchRecord();
}

uint64_t ImplementationGeneration() { return g_implementation_generation; }

void NoteImplementationLoaded() { ++g_implementation_generation; }

bool DetectPlatform(uint64_t game_id, int32_t argc, const char* const* argv) {
  // A game that cannot start gets one line saying why, so that whoever
  // starts it by hand or debugs the launch knows what to mend.
  if (game_id == 0) {
    platform::WriteStandardError("[velk_api] cannot start: the game id is 0\n");
    return false;
  }
  VelkLaunchSharedMemory record;
  std::string error;
  if (!ReadLaunchSharedMemory(game_id, &record, &error)) {
    // Tells a record that exists but could not be read, reported with its error, from one that was
    // never left.
    if (platform::SharedMemory::Exists(LaunchSharedMemoryName(game_id))) {
      platform::WriteStandardError(
          "[velk_api] cannot start: launch record refused: " + error + "\n");
    } else {
      platform::WriteStandardError(
          "[velk_api] cannot start: no launch record for game id " +
          std::to_string(game_id) +
          " (the platform leaves one before it starts the game)\n");
    }
    return false;
  }
  // Stored before the platform is checked, so a record naming an unknown platform still replaces
  // the last one, while a failed read leaves it untouched.
  MutableLaunchRecord() = record;
  switch (record.plat_flag) {
    case kVelkPlatformOrbix:
      SelectProxy<OrbixVelkImpl>(game_id, argc, argv);
      return true;
    case kVelkPlatformLumora:
      SelectProxy<XKQVelkImpl>(game_id, argc, argv);
      return true;
    default:
      platform::WriteStandardError(
          "[velk_api] cannot start: the launch record names platform " +
          std::to_string(record.plat_flag) +
          ", which this SDK does not know\n");
      return false;
  }
}

}  // namespace velk
