// Who asks the user-space service: the player, the game and the player's
// user-data folder, handed with every user-space call.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_REQUIRED_DATAS_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_REQUIRED_DATAS_H_

#include <cstdint>
#include <string>

namespace velk {

struct UserSpaceRequiredDatas {
  // Both ids known; the folder is not tested.
  bool IsValid() const { return velk_id != 0 && game_id != 0; }

  uint64_t velk_id = 0;
  uint64_t game_id = 0;
  // UTF-8.
  std::string user_data_path;
  // Kept for the record's layout; nothing sets it.
  uint32_t reserved = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_REQUIRED_DATAS_H_
