#include "sdk/modules/velk_sdk_game/room/velk_group_impl.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkGroupImpl::VelkGroupImpl() = default;
VelkGroupImpl::~VelkGroupImpl() = default;

uint64_t VelkGroupImpl::GetComponentVersion() {
  return NeutralAnswer<uint64_t>();
}

int32_t VelkGroupImpl::Release() {
  delete this;
  return 0;
}

VelkResult VelkGroupImpl::GetGroupInfo(VelkGroupInfo* /*group_info*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGroupImpl::OpenGroupWindow() {
  return NeutralAnswer<VelkResult>();
}

void VelkGroupImpl::SetGroupID(const VelkGroupInfo& /*group_info*/) {}

}  // namespace velk
