// Test helper library: builds and frees containers with its own copy of the
// container code, as velk_api and the implementation library do.
#include "sdk/common/velk_export.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_string.h"

VELK_EXPORT void VelkTestModuleSetString(velk::VelkString* out,
                                         const char* text) {
  out->SetValue(text);
}

VELK_EXPORT void VelkTestModuleClearString(velk::VelkString* string) {
  string->clear();
}

VELK_EXPORT void VelkTestModuleAppendPair(
    velk::VelkArray<velk::VelkKeyValue>* array, const char* key,
    const char* value) {
  velk::VelkKeyValue pair;
  pair.key = key;
  pair.value = value;
  array->push_back(pair);
}

VELK_EXPORT void VelkTestModuleClearPairs(
    velk::VelkArray<velk::VelkKeyValue>* array) {
  array->clear();
}
