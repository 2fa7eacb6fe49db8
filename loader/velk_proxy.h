// The platform proxies of velk_api: one object per platform edition that loads
// the implementation library and forwards the entry points to it, each export
// looked up by name once, when the library loads. Used from the game's thread.
#ifndef VELK_LOADER_VELK_PROXY_H_
#define VELK_LOADER_VELK_PROXY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/module.h"

namespace velk {

class IVelkEvent;
class IVelkFactory;

class VelkProxy {
 public:
  VelkProxy() = default;
  virtual ~VelkProxy() = default;
  VelkProxy(const VelkProxy&) = delete;
  VelkProxy& operator=(const VelkProxy&) = delete;

  virtual bool PrepareEnvironment() { return false; }
  virtual bool Initialize() { return false; }
  // Finalizes the implementation, unloads it and destroys this proxy.
  virtual void Finalize() { delete this; }
  virtual void RegisterEvent(int32_t, IVelkEvent*) {}
  virtual void UnregisterEvent(int32_t, IVelkEvent*) {}
  virtual void FireEvents() {}
  virtual IVelkFactory* Factory() { return nullptr; }
  virtual int32_t GetPlatformType() const { return 0; }

  // Keeps a deep copy of the arguments; the implementation gets pointers into
  // it, valid until the next call or the proxy's destruction.
  void SetLaunchArguments(uint64_t game_id, int32_t argc,
                          const char* const* argv);
  void ClearLaunchArguments();

  uint64_t game_id() const { return game_id_; }
  int32_t argc() const { return argc_; }
  // Null when argc is 0 or less.
  char** argv() {
    return argv_pointers_.empty() ? nullptr : argv_pointers_.data();
  }

 private:
  uint64_t game_id_ = 0;
  int32_t argc_ = 0;
  std::vector<std::string> argv_copy_;
  std::vector<char*> argv_pointers_;
};

// The part both editions share: forwarding to a loaded module.
class ModuleVelkProxy : public VelkProxy {
 public:
  ~ModuleVelkProxy() override;

  bool Initialize() override;
  void Finalize() override;
  void RegisterEvent(int32_t event_id, IVelkEvent* listener) override;
  void UnregisterEvent(int32_t event_id, IVelkEvent* listener) override;
  void FireEvents() override;
  IVelkFactory* Factory() override;

  platform::ModuleHandle module() const { return module_; }

 protected:
  // Loads `path` as the implementation unless a module is held already.
  bool LoadImplementation(const std::string& path);
  // Calls the implementation's VelkPrepareEnvironment with the kept arguments.
  bool CallPlatformPrepareEnvironment();

  platform::ModuleHandle module_ = nullptr;

 private:
  // The path the module was loaded from, for the residency check at
  // Finalize.
  std::string module_path_;
  // The implementation's entry points, null where it has none: a missing
  // export leaves the others served.
  struct Exports {
    bool (*prepare_environment)(uint64_t, int32_t, char**) = nullptr;
    bool (*initialize)() = nullptr;
    void (*finalize)() = nullptr;
    void (*register_event)(int32_t, IVelkEvent*) = nullptr;
    void (*unregister_event)(int32_t, IVelkEvent*) = nullptr;
    void (*fire_events)() = nullptr;
    IVelkFactory* (*factory)() = nullptr;
  };
  Exports exports_;
};

// Edition 1: the implementation is the library the launch record names.
class OrbixVelkImpl : public ModuleVelkProxy {
 public:
  bool PrepareEnvironment() override;
  int32_t GetPlatformType() const override { return 1; }
};

// Edition 2: the implementation lies beside velk_api or the executable.
class XKQVelkImpl : public ModuleVelkProxy {
 public:
  bool PrepareEnvironment() override;
  int32_t GetPlatformType() const override { return 2; }
};

// "<folder>/libvelk_sdk_lumora_platform.so".
std::string MakePlatformLibraryPath(const std::string& folder);

}  // namespace velk

#endif  // VELK_LOADER_VELK_PROXY_H_
