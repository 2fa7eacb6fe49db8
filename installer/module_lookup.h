// Functions found by name in modules that are already in the process, the way
// the installer reaches the loader itself: a module handle is the module's
// base address (its ELF header), and a code address is a plain integer.
#ifndef VELK_INSTALLER_MODULE_LOOKUP_H_
#define VELK_INSTALLER_MODULE_LOOKUP_H_

#include <cstdint>
#include <span>

namespace setup {

// The base of the first loaded module, in load order, whose base name (the
// path after its last separator) matches `name`: byte i of `name` against byte
// i of the base name, terminators included, matching when the two are equal
// or exactly 32 apart (ASCII letters match in either case). 0 for no match or
// a null name.
uintptr_t FindLoadedModule(const char* name);

// The address of the export `name` among the symbols the module at `base`
// defines itself in its dynamic symbol table (an import, or a symbol of a
// module it depends on, is no match), compared byte for byte with its
// terminator. 0 for base 0, an image without that table, or no match.
uintptr_t FindExportByName(uintptr_t base, const char* name);

// Loads the library at the absolute `path` through the loader's "dlopen" as
// the loaded "libc.so.6" exports it, and answers the module's base; 0 when
// the path is not absolute or the load fails.
uintptr_t LoadLibraryDynamic(const char* path);

// Gives back one load of the module at `base` (LoadLibraryDynamic's answer);
// the loader unmaps it when no load is left. False when no module is there.
bool FreeLibraryByBase(uintptr_t base);

// FindExportByName on LoadLibraryDynamic(path).
uintptr_t ResolveApi(const char* path, const char* name);

// Calls the code at `code` with `words` as its arguments in order (each one
// pointer-sized) and answers its pointer-sized result. `caller_pops` is kept
// for the callers that state it; here the caller always restores its stack.
// 0 for code 0 or more than 128 words.
uintptr_t CallWithArgumentArray(uintptr_t code,
                                std::span<const uintptr_t> words,
                                bool caller_pops);

// The pointer-sized value held at `address`: hands an address held in a text
// variable on as a plain integer. 0 for address 0.
uintptr_t ReadCell(uintptr_t address);

}  // namespace setup

#endif  // VELK_INSTALLER_MODULE_LOOKUP_H_
