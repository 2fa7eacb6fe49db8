// Helpers of the flat-binding tests: a warning callback that records what it
// gets, installed through the binding's own export, and a capture of the
// debug output.
#ifndef VELK_LOADER_BINDING_TEST_SUPPORT_H_
#define VELK_LOADER_BINDING_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loader/binding_exports_decl_gen.h"
#include "sdk/public/velk_utils.h"

namespace velk::binding::testing {

// A utilities object that only takes the warning callback; the binding's
// export stores the callback before it forwards it here.
class RecordingUtils : public IVelkUtils {
 public:
  uint32_t GetTimeCountSinceGameLaunch() override { return 0; }
  uint32_t GetTimeCountSinceComputerLaunch() override { return 0; }
  uint32_t GetTimeFromServer() override { return 0; }
  VelkResult AsyncGetImageData(const VelkString&, uint32_t, uint32_t,
                               const VelkString&) override {
    return kFailure;
  }
  void GetErrorString(VelkResult, VelkString*) override {}
  VelkResult DirtyWordsFilter(const VelkString&, bool,
                              VelkDirtyWordsCheckResult*) override {
    return kFailure;
  }
  int32_t GetVelkPlatformType() override { return 0; }
  VelkResult GetLaunchAppParameters(int32_t, VelkString*) override {
    return kFailure;
  }
  VelkResult GetPlatformLanguageCode(VelkString*) override { return kFailure; }
  VelkResult RegisterCrashCallback(VelkCrashCallback) override {
    return kFailure;
  }
  VelkResult UnregisterCrashCallback() override { return kFailure; }
  VelkResult SetWarningMessageCallback(VelkWarningMessageCallback) override {
    return kSuccess;
  }
  VelkResult GetCountryCodeOfCurrentLoggedInIP(VelkString*) override {
    return kFailure;
  }
};

// Test thread only.
inline std::vector<std::pair<int32_t, std::string>>& Warnings() {
  static std::vector<std::pair<int32_t, std::string>> warnings;
  return warnings;
}

inline void RecordWarning(int32_t level, const char* text) {
  Warnings().emplace_back(level, text);
}

inline void InstallRecordingCallback() {
  static RecordingUtils utils;
  Warnings().clear();
  CSharp_IVelkUtils_SetWarningMessageCallback(&utils, &RecordWarning);
}

inline void RemoveCallback() {
  static RecordingUtils utils;
  CSharp_IVelkUtils_SetWarningMessageCallback(&utils, nullptr);
  Warnings().clear();
}

}  // namespace velk::binding::testing

#endif  // VELK_LOADER_BINDING_TEST_SUPPORT_H_
