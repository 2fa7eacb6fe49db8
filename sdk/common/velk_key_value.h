// A key and its value, the pair in which metadata crosses the SDK boundary.
#ifndef VELK_SDK_COMMON_VELK_KEY_VALUE_H_
#define VELK_SDK_COMMON_VELK_KEY_VALUE_H_

#include "sdk/common/velk_string.h"

namespace velk {

struct VelkKeyValue {
  VelkString key;
  VelkString value;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_KEY_VALUE_H_
