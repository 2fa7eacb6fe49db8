/*
 * Loads and queries shared libraries through dlopen. LoadModule takes absolute paths and
 * LoadSystemLibrary bare sonames, and after their checks both end in Open. The stepwise load first
 * gathers the folders of the images already in the process, then walks the needed names depth
 * first and loads each, and finally makes the ordinary load, which gives the caller its handle or
 * error.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "platform/elf_needed.h"
#include "platform/loaded_images.h"
#include "platform/mapped_file.h"

namespace velk::platform {

namespace {

ModuleHandle Open(const std::string& name, std::string* error) {
  // RTLD_NOW binds every function at load, so an unresolved symbol fails here and not at some
  // later call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error) {
    // dlerror clears the message as it returns it, so it is called once and the result kept.
    const char* why = dlerror();
    *error = why ? why : "dlopen failed";
  }
  return handle;
}

// The sonames `path` names as needed; empty when it cannot be read. Mapped,
// not read: only its headers and the few pages of its names are touched.
std::vector<std::string> NeededOfFile(const std::string& path) {
  const std::optional<MappedFile> file = MappedFile::Open(path);
  if (!file) return {};
  const std::span<const uint8_t> bytes = file->bytes();
  return ElfNeededLibraries(std::string_view(
      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct StepLoad {
  std::vector<std::string> folders;  // of the libraries already loaded
  std::set<std::string> seen;
};

// Loads what `soname` needs, deepest first, then `soname` itself, unless it
// is in the process already. The handles are kept: the library that needs
// them keeps them loaded anyway.
void LoadWithNeeded(const std::string& soname, int depth, StepLoad* load) {
  // The name is recorded before its needs are walked, so libraries that need each other do not
  // recurse forever and a shared one is handled once.
  if (!load->seen.insert(soname).second) return;
  // RTLD_NOLOAD answers only for a library already in the process, but still takes a reference,
  // which dlclose gives back.
  if (void* resident = dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    dlclose(resident);
    return;
  }
  constexpr int kMaxDepth = 8;
  if (depth < kMaxDepth) {
    for (const std::string& folder : load->folders) {
      const std::string path = folder + "/" + soname;
      // The file found here is only read for its needed names; the load below goes by soname,
      // through the linker's own search.
      if (!IsRegularFile(path)) continue;
      for (const std::string& needed : NeededOfFile(path)) {
        if (needed.find('/') == std::string::npos) {
          LoadWithNeeded(needed, depth + 1, load);
        }
      }
      break;
    }
  }
  // Depth 0 is the library asked for, left to the caller's last load. If A needs B and B needs C,
  // this loads C, then B. At depth 8 a library is still loaded, but its needs are not walked. A
  // failure is ignored here, as the last load reports what matters.
  if (depth > 0) dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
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

ModuleHandle LoadSystemLibraryInSteps(const std::string& soname,
                                      std::string* error) {
  if (soname.empty() || soname.find('/') != std::string::npos) {
    return LoadSystemLibrary(soname, error);
  }
  StepLoad load;
  for (const LoadedImage& image : LoadedImages()) {
    const size_t slash = image.path.rfind('/');
    // Only absolute paths with a folder below the root are used: "/usr/lib/libz.so.1" gives
    // "/usr/lib".
    if (image.path.empty() || image.path[0] != '/' || slash == 0 ||
        slash == std::string::npos) {
      continue;
    }
    std::string folder = image.path.substr(0, slash);
    if (std::find(load.folders.begin(), load.folders.end(), folder) ==
        load.folders.end()) {
      load.folders.push_back(std::move(folder));
    }
  }
  LoadWithNeeded(soname, 0, &load);
  return LoadSystemLibrary(soname, error);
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
  // stat follows symbolic links, so a link to a regular file counts as one.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ModuleHandle ModuleContaining(const void* address) {
  LoadedImage image;
  if (!ImageContaining(address, &image)) return nullptr;
  // This is the image's load address and not a handle from dlopen, so it identifies a module but
  // is not for GetModuleExport or FreeModule.
  return reinterpret_cast<ModuleHandle>(image.base);
}

}  // namespace velk::platform
