#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/loaded_images.h"

namespace velk::platform {

namespace {

ModuleHandle Open(const std::string& name, std::string* error) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error) {
    const char* why = dlerror();
    *error = why ? why : "dlopen failed";
  }
  return handle;
}

}  // namespace

ModuleHandle LoadModule(const std::string& absolute_path, std::string* error) {
  if (absolute_path.empty() || absolute_path[0] != '/') {
    if (error) *error = "module path is not absolute: " + absolute_path;
    return nullptr;
  }
  if (!IsRegularFile(absolute_path)) {
    if (error) *error = "no such module file: " + absolute_path;
    return nullptr;
  }
  return Open(absolute_path, error);
}

ModuleHandle LoadSystemLibrary(const std::string& soname, std::string* error) {
  if (soname.empty() || soname.find('/') != std::string::npos) {
    if (error) *error = "not a library name: " + soname;
    return nullptr;
  }
  return Open(soname, error);
}

void* GetModuleExport(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

bool IsModuleResident(const std::string& absolute_path) {
  if (absolute_path.empty() || absolute_path[0] != '/') return false;
  void* handle = dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ModuleHandle ModuleContaining(const void* address) {
  LoadedImage image;
  if (!ImageContaining(address, &image)) return nullptr;
  return reinterpret_cast<ModuleHandle>(image.base);
}

}  // namespace velk::platform
