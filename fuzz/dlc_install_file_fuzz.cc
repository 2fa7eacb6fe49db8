// The DLC install-state file lies in the player's user data folder, where any
// program of the user can rewrite it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/dlc_install_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<velk::VelkDlcStateInfo> records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (velk::ReadDlcInstallFile(text, 2100, &records) ==
      velk::DlcInstallFileRead::kOk) {
    // What was read must write out again.
    velk::WriteDlcInstallFile(records);
  }
  return 0;
}
