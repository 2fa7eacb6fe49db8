#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the user-space feature. Until it does,
// pimpl_ stays null and every operation answers its neutral value.

namespace velk {

UserSpaceBaseHelper& UserSpaceBaseHelper::GetInstance() {
  static UserSpaceBaseHelper helper;
  return helper;
}

UserSpaceBaseHelper::UserSpaceBaseHelper() = default;
UserSpaceBaseHelper::~UserSpaceBaseHelper() = default;

VelkResult UserSpaceBaseHelper::AsyncGetMySubscribedWorks(
    const UserSpaceRequiredDatas&, uint32_t, uint32_t, EnumVelkSpaceWorkType,
    const VelkQueryWorkFileOptions&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncGetMyFavoritesWorks(
    const UserSpaceRequiredDatas&, uint32_t, uint32_t, EnumVelkSpaceWorkType,
    const VelkQueryWorkFileOptions&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncQuerySpaceWorks(
    const UserSpaceRequiredDatas&, const VelkSpaceWorkFilter&, uint32_t,
    uint32_t, EnumVelkSpaceWorkOrderBy, const VelkQueryWorkFileOptions&,
    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncSubscribeSpaceWorks(
    const UserSpaceRequiredDatas&, const VelkArray<SpaceWorkID>&, bool,
    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

IVelkSpaceWork* UserSpaceBaseHelper::OpenSpaceWork(
    const UserSpaceRequiredDatas&, const SpaceWorkID&) {
  return NeutralAnswer<IVelkSpaceWork*>();
}

IVelkSpaceWork* UserSpaceBaseHelper::CreateSpaceWork(
    const UserSpaceRequiredDatas&, EnumVelkSpaceWorkType) {
  return NeutralAnswer<IVelkSpaceWork*>();
}

VelkResult UserSpaceBaseHelper::GetMySubscribedWorks(
    const UserSpaceRequiredDatas&, uint32_t, uint32_t, EnumVelkSpaceWorkType,
    QueryMySubscribedSpaceWorksResult*) {
  return NeutralAnswer<VelkResult>();
}

uint32_t UserSpaceBaseHelper::GetMySubscribedWorksCount(
    const UserSpaceRequiredDatas&, EnumVelkSpaceWorkType, VelkResult*) {
  return NeutralAnswer<uint32_t>();
}

VelkResult UserSpaceBaseHelper::AsyncRemoveSpaceWork(
    const UserSpaceRequiredDatas&, SpaceWorkID, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncModifyFavoritesWorks(
    const UserSpaceRequiredDatas&, const VelkArray<SpaceWorkID>&,
    EnumVelkModifyFavoritesSpaceWorkType, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncVoteSpaceWork(
    const UserSpaceRequiredDatas&, SpaceWorkID, EnumVelkSpaceWorkVoteValue,
    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult UserSpaceBaseHelper::AsyncSearchSpaceWork(
    const UserSpaceRequiredDatas&, const VelkSpaceWorkSearchFilter&,
    const VelkQueryWorkFileOptions&, const VelkArray<EnumVelkSpaceWorkType>&,
    uint32_t, uint32_t, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
