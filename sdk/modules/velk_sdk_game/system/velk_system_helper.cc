#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/system/velk_system_helper_pimpl.h"

namespace velk {

VelkSystemHelper& VelkSystemHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkSystemHelper* const helper = new VelkSystemHelper;
  return *helper;
}

VelkSystemHelper::VelkSystemHelper() : pimpl_(std::make_shared<Pimpl>()) {}

VelkSystemHelper::VelkSystemHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkSystemHelper::~VelkSystemHelper() = default;

int32_t VelkSystemHelper::GetPlatformSystemState() {
  return ForwardOr(pimpl_, &Pimpl::GetPlatformSystemState);
}

}  // namespace velk
