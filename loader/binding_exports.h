// The export names of velk_api, from the binding table. The binding's own
// names carry the 32-bit standard-call decoration ("_CSharp_NewInt@0"), which
// an ELF library cannot export; the library exports the plain name
// ("CSharp_NewInt") and this table keeps the decorated form, for the managed
// side's import declarations. The plain C-form exports ("VelkInitialize",
// "NewInt") carry no decoration.
#ifndef VELK_LOADER_BINDING_EXPORTS_H_
#define VELK_LOADER_BINDING_EXPORTS_H_

#include <cstdint>
#include <span>

namespace velk::binding {

struct ExportName {
  const char* plain;      // the symbol the library exports
  const char* decorated;  // the binding's name for it; `plain` for C forms
  int32_t bytes;          // argument bytes; -1 for the C-form exports
};

std::span<const ExportName> BindingExportNames();

}  // namespace velk::binding

#endif  // VELK_LOADER_BINDING_EXPORTS_H_
