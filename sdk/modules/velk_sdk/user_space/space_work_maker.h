// How the user-space helper hands out a space work without knowing its
// class: the space-work folder, which sits above this one and builds on the
// helper, defines MakeSpaceWork.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_MAKER_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_MAKER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

// What the helper opens or creates a work with.
struct SpaceWorkConstruction {
  std::string user_data_path;  // UTF-8; empty: the executable's folder
  uint64_t velk_id = 0;
  uint64_t game_id = 0;
  uint64_t sw_id = 0;             // 0 for a new work
  EnumVelkSpaceWorkType type{0};  // the requested type of a new work
};

// A new library work, initialised for `construction`, whose calls go where
// `helper`'s go (its tick, pool, events and log). Game thread.
IVelkSpaceWork* MakeSpaceWork(
    const std::shared_ptr<UserSpaceBaseHelper::Pimpl>& helper,
    const SpaceWorkConstruction& construction);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_MAKER_H_
