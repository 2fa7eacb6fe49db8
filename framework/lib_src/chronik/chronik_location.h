// Where a Chronik call was made; the log calls carry it and the memory device
// records it.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_LOCATION_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_LOCATION_H_

#include <cstdint>

struct CHRONIKLocation {
  const char* file;
  int32_t line;
  const char* function;
};

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_LOCATION_H_
