// The store's DLC list of one game, as the platform client hands it over:
// {"data": {"dlc_list": [{"id": "…", "name": …, "branch_id": …}, …]}}.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_DLC_STORE_LIST_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_DLC_STORE_LIST_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/velk_sdk_dlc_helper.h"

namespace velk {

// Fresh records of `game_id`, one per element with a usable id, in list
// order; what an element lacks is logged and left empty or 0, a missing or
// -1 "branch_id" gives the unknown product id. False (nothing added) when
// the text is not JSON or has no "data" object with a "dlc_list" array.
bool ReadDlcStoreList(std::string_view text, uint64_t game_id,
                      std::vector<VelkDlcStateInfo>* out);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_DLC_STORE_LIST_H_
