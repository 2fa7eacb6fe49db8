// Stand-in for the implementation library's side of the shared records: built
// like velk_sdk_lumora_platform, with its own copy of the record, string and
// array code, so tests can hand records and arrays between two modules.
#include "loader/binding_classes.h"
#include "sdk/common/velk_export.h"
#include "sdk/public/velk_sdk.h"

VELK_EXPORT const velk::binding::ClassOps* VelkSdkSideFindClassOps(
    const char* name) {
  return velk::binding::FindClassOps(name);
}

VELK_EXPORT velk::VelkArray<velk::GameServerInfo>* VelkSdkSideNewServers() {
  return new velk::VelkArray<velk::GameServerInfo>();
}

VELK_EXPORT void VelkSdkSideDeleteServers(
    velk::VelkArray<velk::GameServerInfo>* array) {
  delete array;
}
