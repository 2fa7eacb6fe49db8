// What the DLC helper's tests share: reading a file back and building a
// player's entry.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_DLC_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_DLC_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/modules/velk_sdk/dlc/velk_sdk_dlc_helper.h"

namespace velk::testing_dlc {

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline DlcInstallInfo Entry(uint64_t user, bool installed,
                            const char* time = "") {
  DlcInstallInfo entry;
  entry.user_id = user;
  entry.is_installed = installed;
  entry.install_time = time;
  return entry;
}

}  // namespace velk::testing_dlc

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_DLC_TEST_SUPPORT_H_
