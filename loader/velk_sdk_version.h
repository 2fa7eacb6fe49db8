// The SDK version velk_api reports by itself, without an implementation.
#ifndef VELK_LOADER_VELK_SDK_VERSION_H_
#define VELK_LOADER_VELK_SDK_VERSION_H_

#include "sdk/common/velk_string.h"

namespace velk {

inline constexpr char kVelkApiVersion[] = "1.9.8.0";

// Fills whichever of the two strings is given.
void WriteSdkVersion(VelkString* version, VelkString* description);

}  // namespace velk

#endif  // VELK_LOADER_VELK_SDK_VERSION_H_
