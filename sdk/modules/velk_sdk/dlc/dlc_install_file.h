// The install-state file of one game: which DLCs are on the machine, in which
// folder and version, and which players have them installed. One compact JSON
// line; ids are decimal strings so no reader loses digits of a 64-bit id.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_DLC_INSTALL_FILE_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_DLC_INSTALL_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/velk_sdk_dlc_helper.h"

namespace velk {

// The file's text for `records` (the records of one game, in list order),
// ending in a line feed. Entries of player 0 are not written.
std::string WriteDlcInstallFile(const std::vector<VelkDlcStateInfo>& records);

enum class DlcInstallFileRead {
  kOk,
  kNotJson,  // also an empty text
  kNoList,   // no "dlc_install_list" array (null counts as an empty list)
};

// Reads the file's text into fresh records of `game_id`, in file order; only
// what the file holds is set (no names, descriptions or prices). `out` is
// filled only with kOk.
DlcInstallFileRead ReadDlcInstallFile(std::string_view text, uint64_t game_id,
                                      std::vector<VelkDlcStateInfo>* out);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_DLC_INSTALL_FILE_H_
