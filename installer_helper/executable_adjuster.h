// Builds a new installer from the installer template: icon, version resource
// and the four data blocks, assembled under a fresh name beside the output
// and moved into place only once every step succeeded.
#ifndef VELK_INSTALLER_HELPER_EXECUTABLE_ADJUSTER_H_
#define VELK_INSTALLER_HELPER_EXECUTABLE_ADJUSTER_H_

#include <cstdint>
#include <span>
#include <string>

#include "installer_helper/version_script.h"

namespace quarvel {

inline constexpr int32_t kAdjustDone = 1;
inline constexpr int32_t kAdjustIconFailed = -1;
inline constexpr int32_t kAdjustVersionFailed = -2;
inline constexpr int32_t kAdjustCopyFailed = -3;
inline constexpr int32_t kAdjustMoveFailed = -4;
inline constexpr int32_t kAdjustBlocksFailed = -5;

struct AdjustRequest {
  std::string template_path;
  std::string output_path;
  std::string key_text;  // "Key" payload; empty writes no "Key" block
  std::span<const uint8_t> res;
  void (*routine)() = nullptr;  // called once between icon and version steps
  std::span<const uint8_t> bid;
  std::string icon_path;  // skipped when no file is there
  VersionTexts version;
};

// Returns one of the kAdjust results. On any failure nothing is left behind:
// no half-built output and no working file; a file already at the output path
// is replaced only on success.
// A PE template gets the icon and the version resource in its resource tree;
// an ELF one (the setup this project builds) gets them beside the output, as
// "<output>.ico" and "<output>.version" (the compiled version record).
int32_t AdjustTheExternalExecutableProgram(const AdjustRequest& request);
// The same; on failure `why` names the cause ("not an executable (no MZ
// header)", a path that cannot be written, ...).
int32_t AdjustTheExternalExecutableProgram(const AdjustRequest& request,
                                           std::string* why);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_EXECUTABLE_ADJUSTER_H_
