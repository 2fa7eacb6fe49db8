/*
 * Fills the caller's strings from one constant: the bare version number, and a small JSON text
 * that gives the same number under two platform keys.
 */
#include "loader/velk_sdk_version.h"

#include <string>

namespace velk {

void WriteSdkVersion(VelkString* version, VelkString* description) {
  if (version != nullptr) version->SetValue(kVelkApiVersion);
  if (description != nullptr) {
    const std::string text =
        std::string("{\n\"velk_sdk_lumora_platform_version\": \"") +
        kVelkApiVersion + "\",\n\"velk_sdk_orbix_platform_version\": \"" +
        kVelkApiVersion + "\"\n}";
    description->SetValue(text.c_str());
  }
}

}  // namespace velk
