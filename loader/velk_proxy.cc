#include "loader/velk_proxy.h"

#include "loader/platform_selection.h"
#include "platform/debug_output.h"
#include "platform/paths.h"

namespace velk {
namespace {

using PrepareEnvironmentFn = bool (*)(uint64_t, int32_t, char**);
using InitializeFn = bool (*)();
using VoidFn = void (*)();
using EventFn = void (*)(int32_t, IVelkEvent*);
using FactoryFn = IVelkFactory* (*)();

// Every forwarder resolves its export at the call, never caching it, so an
// implementation without some export still serves the others.
template <typename Fn>
Fn Resolve(platform::ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(platform::GetModuleExport(module, name));
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// velk_api keeps no log of its own; the debugger output takes the reason.
void ReportLoadFailure(const std::string& why) {
  platform::OutputDebugText(("[velk_api] " + why).c_str());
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
  auto fn = Resolve<InitializeFn>(module_, "VelkInitialize");
  return fn != nullptr && fn();
}

void ModuleVelkProxy::Finalize() {
  if (auto fn = Resolve<VoidFn>(module_, "VelkFinalize")) fn();
  platform::FreeModule(module_);
  module_ = nullptr;
  delete this;
}

void ModuleVelkProxy::RegisterEvent(int32_t event_id, IVelkEvent* listener) {
  if (auto fn = Resolve<EventFn>(module_, "VelkRegisterEvent")) {
    fn(event_id, listener);
  }
}

void ModuleVelkProxy::UnregisterEvent(int32_t event_id, IVelkEvent* listener) {
  if (auto fn = Resolve<EventFn>(module_, "VelkUnregisterEvent")) {
    fn(event_id, listener);
  }
}

void ModuleVelkProxy::FireEvents() {
  if (auto fn = Resolve<VoidFn>(module_, "VelkFireEvents")) fn();
}

IVelkFactory* ModuleVelkProxy::Factory() {
  auto fn = Resolve<FactoryFn>(module_, "VelkFactory");
  return fn != nullptr ? fn() : nullptr;
}

bool ModuleVelkProxy::LoadImplementation(const std::string& path) {
  if (module_ != nullptr) return true;
  if (!platform::IsRegularFile(path)) return false;
  std::string error;
  module_ = platform::LoadModule(path, &error);
  if (module_ == nullptr) {
    ReportLoadFailure(error);
  } else {
    NoteImplementationLoaded();
  }
  return module_ != nullptr;
}

bool ModuleVelkProxy::CallPlatformPrepareEnvironment() {
  auto fn = Resolve<PrepareEnvironmentFn>(module_, "VelkPrepareEnvironment");
  return fn != nullptr && fn(game_id(), argc(), argv());
}

bool OrbixVelkImpl::PrepareEnvironment() {
  const VelkLaunchSharedMemory& record = LastLaunchRecord();
  if (record.plat_flag != kVelkPlatformOrbix) return false;
  std::string path =
      platform::NormalizeSeparators(Utf16ToUtf8(record.platform_path));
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
    for (const std::string& folder : folders) {
      if (!folder.empty() &&
          LoadImplementation(MakePlatformLibraryPath(folder))) {
        break;
      }
    }
    if (module_ == nullptr) return false;
  }
  return CallPlatformPrepareEnvironment();
}

std::string MakePlatformLibraryPath(const std::string& folder) {
  return folder + "/" + platform::ModuleFileName("velk_sdk_lumora_platform");
}

}  // namespace velk
