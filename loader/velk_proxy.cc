#include "loader/velk_proxy.h"

#include <set>

#include "loader/platform_selection.h"
#include "platform/debug_output.h"
#include "platform/paths.h"

namespace velk {
namespace {

template <typename Fn>
void Resolve(platform::ModuleHandle module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(platform::GetModuleExport(module, name));
}

// velk_api keeps no log of its own; the debugger output takes the reason.
void ReportLoadFailure(const std::string& why) {
  platform::WriteStandardError("[velk_api] cannot start: " + why + "\n");
}

// Implementations that were finalized and are still in the process after
// their release: theirs is the state VelkFinalize left, and they say
// themselves why they refuse to start again. Kept through the exit handlers
// (a game may finalize from its own), so no static object: the list goes
// when this library is unloaded, which comes after every exit handler, and a
// game or a test that unloads the library leaves nothing behind.
std::set<std::string>* g_finalized_resident_paths = nullptr;

std::set<std::string>& FinalizedResidentPaths() {
  if (g_finalized_resident_paths == nullptr) {
    g_finalized_resident_paths = new std::set<std::string>();
  }
  return *g_finalized_resident_paths;
}

__attribute__((destructor)) void FreeFinalizedResidentPaths() {
  delete g_finalized_resident_paths;
  g_finalized_resident_paths = nullptr;
}

}  // namespace

void VelkProxy::SetLaunchArguments(uint64_t game_id, int32_t argc,
                                   const char* const* argv) {
  ClearLaunchArguments();
  game_id_ = game_id;
  argc_ = argc;
  if (argc <= 0) return;
  argv_copy_.reserve(static_cast<size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) {
    argv_copy_.emplace_back(argv != nullptr && argv[i] != nullptr ? argv[i]
                                                                  : "");
  }
  for (std::string& arg : argv_copy_) argv_pointers_.push_back(arg.data());
}

void VelkProxy::ClearLaunchArguments() {
  argv_pointers_.clear();
  argv_copy_.clear();
  argc_ = 0;
  game_id_ = 0;
}

ModuleVelkProxy::~ModuleVelkProxy() = default;

bool ModuleVelkProxy::Initialize() {
  return exports_.initialize != nullptr && exports_.initialize();
}

void ModuleVelkProxy::Finalize() {
  if (exports_.finalize != nullptr) exports_.finalize();
  exports_ = Exports{};
  platform::FreeModule(module_);
  if (module_ != nullptr && platform::IsModuleResident(module_path_)) {
    FinalizedResidentPaths().insert(module_path_);
  }
  module_ = nullptr;
  delete this;
}

void ModuleVelkProxy::RegisterEvent(int32_t event_id, IVelkEvent* listener) {
  if (exports_.register_event != nullptr) {
    exports_.register_event(event_id, listener);
  }
}

void ModuleVelkProxy::UnregisterEvent(int32_t event_id, IVelkEvent* listener) {
  if (exports_.unregister_event != nullptr) {
    exports_.unregister_event(event_id, listener);
  }
}

// Called every frame: the export was found when the module loaded.
void ModuleVelkProxy::FireEvents() {
  if (exports_.fire_events != nullptr) exports_.fire_events();
}

IVelkFactory* ModuleVelkProxy::Factory() {
  return exports_.factory != nullptr ? exports_.factory() : nullptr;
}

bool ModuleVelkProxy::LoadImplementation(const std::string& path) {
  if (module_ != nullptr) return true;
  if (!platform::IsRegularFile(path)) return false;
  std::string error;
  module_ = platform::LoadModule(path, &error);
  module_path_ = module_ != nullptr ? path : std::string();
  if (module_ == nullptr) {
    ReportLoadFailure("the implementation library does not load: " + error);
  } else {
    Resolve(module_, "VelkPrepareEnvironment", &exports_.prepare_environment);
    Resolve(module_, "VelkInitialize", &exports_.initialize);
    Resolve(module_, "VelkFinalize", &exports_.finalize);
    Resolve(module_, "VelkRegisterEvent", &exports_.register_event);
    Resolve(module_, "VelkUnregisterEvent", &exports_.unregister_event);
    Resolve(module_, "VelkFireEvents", &exports_.fire_events);
    Resolve(module_, "VelkFactory", &exports_.factory);
    NoteImplementationLoaded();
  }
  return module_ != nullptr;
}

bool ModuleVelkProxy::CallPlatformPrepareEnvironment() {
  if (exports_.prepare_environment == nullptr) {
    ReportLoadFailure("the implementation has no VelkPrepareEnvironment");
    return false;
  }
  if (!exports_.prepare_environment(game_id(), argc(), argv())) {
    // One line says why: a finalized implementation has written its own.
    if (FinalizedResidentPaths().count(module_path_) == 0) {
      ReportLoadFailure(
          "the platform did not answer, or a start-up check failed (the "
          "implementation's log names it)");
    }
    return false;
  }
  return true;
}

bool OrbixVelkImpl::PrepareEnvironment() {
  const VelkLaunchSharedMemory& record = LastLaunchRecord();
  if (record.plat_flag != kVelkPlatformOrbix) return false;
  std::string path = platform::WidePathToNative(record.platform_path);
  // The record comes from another process: only an absolute path to a
  // regular file may be loaded.
  if (path.empty() || path[0] != '/' || !platform::IsRegularFile(path)) {
    ReportLoadFailure("launch record names no loadable library: " + path);
    return false;
  }
  // A second preparation keeps the module it already holds.
  if (!LoadImplementation(path)) return false;
  return CallPlatformPrepareEnvironment();
}

bool XKQVelkImpl::PrepareEnvironment() {
  if (LastLaunchRecord().plat_flag != kVelkPlatformLumora) return false;
  if (module_ == nullptr) {
    static const int kOwnAddressMarker = 0;
    const std::string folders[] = {
        platform::ModuleDirOf(&kOwnAddressMarker),
        platform::ExecutableDir(),
    };
    std::string looked_in;
    for (const std::string& folder : folders) {
      if (folder.empty()) continue;
      std::string path = MakePlatformLibraryPath(folder);
      // A library that is there but does not load is the answer: the
      // next folder would only hide its reason.
      if (platform::IsRegularFile(path)) {
        if (!LoadImplementation(path)) return false;
        break;
      }
      looked_in += (looked_in.empty() ? "" : " nor in ") + folder;
    }
    if (module_ == nullptr) {
      ReportLoadFailure(platform::ModuleFileName("velk_sdk_lumora_platform") +
                        " is not in " + looked_in);
      return false;
    }
  }
  return CallPlatformPrepareEnvironment();
}

std::string MakePlatformLibraryPath(const std::string& folder) {
  return folder + "/" + platform::ModuleFileName("velk_sdk_lumora_platform");
}

}  // namespace velk
