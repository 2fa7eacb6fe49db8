// A stand-in for the implementation library: it answers the entry points and
// appends one line per call to the file named by VELK_FAKE_LOG, so a test can
// see what velk_api forwarded (also after the library was unloaded).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_export.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("VELK_FAKE_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::multimap<int32_t, velk::IVelkEvent*>& Listeners() {
  static std::multimap<int32_t, velk::IVelkEvent*> listeners;
  return listeners;
}

#ifdef VELK_FAKE_RESIDENT
// The resident variant stays in the process after its release and, like the
// real library, refuses to start again once finalized, saying why itself.
bool g_finalized = false;
#endif

__attribute__((constructor)) void OnLoad() { Log("loaded"); }

}  // namespace

VELK_EXPORT bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                        char** argv) {
#ifdef VELK_FAKE_RESIDENT
  if (g_finalized) {
    std::fputs("[fake] refused: finalized\n", stderr);
    return false;
  }
#endif
  std::string line = "prepare " + std::to_string(game_id) + " " +
                     std::to_string(argc) + (argv == nullptr ? " null" : "");
  for (int32_t i = 0; argv != nullptr && i < argc; ++i) {
    line += std::string(" ") + argv[i];
  }
  Log(line);
  const char* answer = std::getenv("VELK_FAKE_PREPARE_ANSWER");
  return answer == nullptr || answer[0] != '0';
}

VELK_EXPORT bool VelkInitialize() {
  Log("initialize");
  return true;
}

VELK_EXPORT void VelkFinalize() {
  Log("finalize");
#ifdef VELK_FAKE_RESIDENT
  g_finalized = true;
#endif
  Listeners().clear();
}

VELK_EXPORT void VelkRegisterEvent(int32_t event_id,
                                   velk::IVelkEvent* listener) {
  Log("register " + std::to_string(event_id));
  Listeners().emplace(event_id, listener);
}

VELK_EXPORT void VelkUnregisterEvent(int32_t event_id,
                                     velk::IVelkEvent* listener) {
  Log("unregister " + std::to_string(event_id));
  auto [begin, end] = Listeners().equal_range(event_id);
  for (auto it = begin; it != end; ++it) {
    if (it->second == listener) {
      Listeners().erase(it);
      break;
    }
  }
}

// Delivers one event to every listener of every registered id.
VELK_EXPORT void VelkFireEvents() {
  Log("fire");
  auto listeners = Listeners();
  for (auto& [event_id, listener] : listeners) {
    velk::VelkEvent<1> event;
    event.result = static_cast<velk::VelkResult>(event_id);
    listener->OnVelkEvent(event_id, &event);
  }
}

#ifndef VELK_FAKE_WITHOUT_FACTORY
VELK_EXPORT void* VelkFactory() {
  static int factory_marker;
  Log("factory");
  return &factory_marker;
}
#endif
