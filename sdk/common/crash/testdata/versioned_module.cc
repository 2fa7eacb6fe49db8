// A library that carries only a version record, for the version lookup tests.
#include "platform/file_version.h"

VELK_MODULE_FILE_VERSION(2, 3, 4, 5);

// An export whose address lies inside this module.
extern "C" __attribute__((visibility("default"))) int VersionedModuleMarker() {
  return 1;
}
