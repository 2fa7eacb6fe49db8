// A shared library loaded by absolute path at run time, the way a module is
// loaded by its file name; never searched for on the library path.
#ifndef VELK_PLATFORM_LOADED_MODULE_H_
#define VELK_PLATFORM_LOADED_MODULE_H_

#include <optional>
#include <string>

namespace velk::platform {

// Owns one load of a library; unloads it when destroyed. Movable only.
class LoadedModule {
 public:
  // Loads the library at the absolute `path`; nothing for a relative path or
  // when loading fails.
  static std::optional<LoadedModule> Load(const std::string& path);

  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&& other) noexcept;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();

  // The address of the export `name`, or null.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_LOADED_MODULE_H_
