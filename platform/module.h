// Dynamic modules: a module NAME is libNAME.so, always loaded by absolute path
// so that the library search path can never substitute another file.
#ifndef VELK_PLATFORM_MODULE_H_
#define VELK_PLATFORM_MODULE_H_

#include <string>

namespace velk::platform {

using ModuleHandle = void*;

// Loads the module at `absolute_path` (RTLD_NOW | RTLD_LOCAL). Answers null
// for a relative path, a missing file or a failed load; `error` (when given)
// receives the reason.
ModuleHandle LoadModule(const std::string& absolute_path,
                        std::string* error = nullptr);

// Loads a system library by its soname ("libz.so.1"), searched for as the
// dynamic linker searches a library that a module needs: for a dependency
// loaded when it is first used rather than with its user. Refuses a name with
// a '/' (a path: LoadModule's job). Null on failure, with `error` filled.
ModuleHandle LoadSystemLibrary(const std::string& soname,
                               std::string* error = nullptr);

// The same for a large library, with the libraries it needs loaded one at a
// time first, each after those it needs itself: each load holds the dynamic
// linker's lock, which every other thread's start, library look-up and, once
// a library with thread-locals is in, next thread-local read waits for. One
// load of them all held it for milliseconds. The libraries loaded and the
// answer are those of LoadSystemLibrary; a dependency whose file is not in a
// folder of the libraries already loaded is left to the last load.
ModuleHandle LoadSystemLibraryInSteps(const std::string& soname,
                                      std::string* error = nullptr);

// Looks an export up by its plain name; null when the handle or the export is
// missing.
void* GetModuleExport(ModuleHandle module, const char* name);

// Releases a reference taken by LoadModule; a null handle is ignored.
void FreeModule(ModuleHandle module);

// True when the module at `absolute_path` is in the process now (loaded by
// anyone, or kept after its last release); takes no reference.
bool IsModuleResident(const std::string& absolute_path);

// The module (executable or library) whose image holds `address`, as its
// load address, without taking a reference; null when no module holds it.
ModuleHandle ModuleContaining(const void* address);

// True when `path` names an existing regular file.
bool IsRegularFile(const std::string& path);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_MODULE_H_
