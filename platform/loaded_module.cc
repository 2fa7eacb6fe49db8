/*
 * Carries one module handle from Load through moves to the destructor; a moved-from object holds
 * null, so FreeModule is called with null too.
 */
#include "platform/loaded_module.h"

#include <utility>

#include "platform/module.h"

namespace velk::platform {

std::optional<LoadedModule> LoadedModule::Load(const std::string& path) {
  ModuleHandle handle = LoadModule(path);
  if (handle == nullptr) return std::nullopt;
  return LoadedModule(handle);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    // Addresses that Symbol gave out from the old library must not be used after this.
    FreeModule(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() { FreeModule(handle_); }

void* LoadedModule::Symbol(const char* name) const {
  return GetModuleExport(handle_, name);
}

}  // namespace velk::platform
