// The component libraries: see game_dll_loader.h.
#include "sdk/modules/velk_sdk_game/component_loader/game_dll_loader.h"

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {

namespace {

// An address inside this library, to find its folder.
const char kModuleAnchor = 0;

// Load adds its own "/" and compares folders as text, so "/games/app/" has to become "/games/app"
// to be recognised as a repeat. A folder of separators only becomes empty, which Load treats as
// unknown.
std::string WithoutFinalSeparator(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
    folder.pop_back();
  }
  return folder;
}

}  // namespace

// The functions look up their answers when called, not here, so the application folder and the
// velk id are those known at the time of the load.
ComponentPlaces LibraryComponentPlaces() {
  ComponentPlaces places;
  places.folder = [](int kind) -> std::string {
    switch (kind) {
      case 0:
        return platform::ModuleDirOf(&kModuleAnchor);
      case 1:
        return platform::ExecutableDir();
      default:
        return WithoutFinalSeparator(platform::WidePathToNative(
            CommonInfo::Instance().GetWStringValue(common_info_key::kAppPath)));
    }
  };
  places.velk_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  return places;
}

// Tries the folder kinds in order and stops at the first library that opens. A loader that already
// holds a module unloads it first, so its handle is not overwritten and Finalize gets its call.
// True means the library was opened; Init reports nothing back, so a missing SetOpenID does not
// change the result.
bool IGameDllLoader::Load() {
  if (module_ != nullptr) Unload();
  std::string name = WideToUtf8(name_);
  if (FileName().empty()) {
    VELK_LOGF_ERROR("[IGameDllLoader][Load]%s have no 64bit version",
                    name.c_str());
    return false;
  }
  // Folders already attempted, compared as exact text. With "/a", "/a", "/b" the second is passed
  // over and the third is tried next.
  std::vector<std::string> tried;
  for (int kind : folder_kinds_) {
    std::string folder = places_.folder ? places_.folder(kind) : "";
    if (folder.empty()) continue;
    bool seen = false;
    for (const std::string& t : tried) seen = seen || t == folder;
    if (seen) continue;
    tried.push_back(folder);
    std::string path = folder + "/" + FileName();
    // Only an absolute path to a regular file: a relative folder would
    // be searched from wherever the game happens to run.
    std::string error;
    if (path[0] != '/' || !platform::IsRegularFile(path)) {
      VELK_LOGF_TRACE("[IGameDllLoader][Load]Load %s from %s failed with %d",
                      name.c_str(), path.c_str(), ENOENT);
      continue;
    }
    module_ = platform::LoadModule(path, &error);
    if (module_ != nullptr) {
      VELK_LOGF_TRACE("[IGameDllLoader][Load]Load %s from %s success",
                      name.c_str(), path.c_str());
      break;
    }
    VELK_LOGF_TRACE("[IGameDllLoader][Load]Load %s from %s failed with %s",
                    name.c_str(), path.c_str(), error.c_str());
  }
  // Also reached when no folder was known and nothing was attempted.
  if (module_ == nullptr) {
    VELK_LOGF_TRACE("[IGameDllLoader][Load]Load %s finally failed",
                    name.c_str());
    return false;
  }
  Init();
  return true;
}

// UnInit must come before FreeModule, because Finalize is code inside the module. Clearing the
// handle makes IsLoaded false and turns a second call into a successful no-op.
bool IGameDllLoader::Unload() {
  if (module_ == nullptr) return true;
  UnInit();
  std::string name = WideToUtf8(name_);
  VELK_LOGF_TRACE("[IGameDllLoader][Unload]Unload %s", name.c_str());
  platform::FreeModule(module_);
  module_ = nullptr;
  VELK_LOGF_TRACE("[IGameDllLoader][Unload]Unload %s success", name.c_str());
  return true;
}

WNMDllLoader::WNMDllLoader(ComponentPlaces places)
    : IGameDllLoader(u"WNM", platform::ModuleFileName("Trelvox"),
                     platform::ModuleFileName("Trelvox64"), std::move(places)) {
}

// Destruction does not call Unload, so the owner has to do that first if Finalize is to run.
WNMDllLoader::~WNMDllLoader() = default;

// Runs right after the module is opened. Without the export the component stays loaded but is
// never told the player's id. The cast can't check the signature, so the type here must match the
// library's function.
void WNMDllLoader::Init() {
  using SetOpenID = void (*)(uint64_t);
  auto set_open_id = reinterpret_cast<SetOpenID>(
      platform::GetModuleExport(module_, "SetOpenID"));
  if (set_open_id == nullptr) {
    VELK_LOG_ERROR(
        "[WNMDllLoader][Init]Get SetOpenID failed with missing "
        "export");
    return;
  }
  // Without a velk_id function the component is given 0.
  set_open_id(places_.velk_id ? places_.velk_id() : 0);
  VELK_LOG_TRACE("[WNMDllLoader][Init]Init success");
}

// Looks Finalize up while the module is still open. If it is missing, only the log shows it, and
// Unload goes on to free the module.
void WNMDllLoader::UnInit() {
  using Finalize = void (*)();
  auto finalize = reinterpret_cast<Finalize>(
      platform::GetModuleExport(module_, "Finalize"));
  if (finalize == nullptr) {
    VELK_LOG_ERROR(
        "[WNMDllLoader][UnInit]Get Finalize() address failed with missing "
        "export");
    return;
  }
  VELK_LOG_TRACE("[WNMDllLoader][UnInit]Call Finalize()");
  finalize();
  VELK_LOG_TRACE("[WNMDllLoader][UnInit]Finalize() return");
}

}  // namespace velk
