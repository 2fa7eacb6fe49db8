/*
 * Returns a non-owning view of the generated manifest, without copying it.
 */
#include "loader/binding_exports.h"

#include "loader/binding_manifest_gen.h"

namespace velk::binding {

std::span<const ExportName> BindingExportNames() {
  return generated::kManifest;
}

}  // namespace velk::binding
