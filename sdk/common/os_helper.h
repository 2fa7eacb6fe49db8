// Which system the process runs on, as a small ordinal code, and the switch
// of the Simplified-Chinese input language from an input method to the plain
// US layout, so that a game's keys are not taken by the input method.
#ifndef VELK_SDK_COMMON_OS_HELPER_H_
#define VELK_SDK_COMMON_OS_HELPER_H_

#include <cstdint>

#include "platform/os_version.h"
#include "platform/text_services.h"

namespace velk {

class osHelper {
 public:
  // Version codes: 1-4 XP up to SP3, 5-7 Vista up to SP2, 8-9 Windows 7 and
  // SP1, 10 Windows 8, 11 Windows 8.1, 12 Windows 10 or later, 13 an older
  // server system, 0 an older workstation.
  static int32_t GetOSVersion();  // computed once, then cached
  static bool IsOSWin8();         // code above 9
  static bool SwitchImeOnWin8Plus();

  // The code for a system that answers the version checks as `version`.
  static int32_t ComputeOSVersion(const platform::OsVersion& version);
  // The switch on a system of `version_code` reached through `open`, which
  // opens its text services (null when they cannot be reached).
  static bool SwitchImeOnWin8Plus(
      int32_t version_code, std::unique_ptr<platform::TextServices> (*open)());
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_OS_HELPER_H_
