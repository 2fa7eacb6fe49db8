#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"

namespace velk {

UserSpaceHelper& UserSpaceHelper::Instance() {
  static UserSpaceHelper helper;
  helper.RefreshRequiredDatas();
  return helper;
}

UserSpaceHelper::UserSpaceHelper() = default;
UserSpaceHelper::~UserSpaceHelper() = default;

void UserSpaceHelper::RefreshRequiredDatas() {
  // The start-up data may arrive after the game's first call; once both ids
  // are known they stay, so a later change in the store cannot switch the
  // player under running work.
  if (datas_.IsValid()) return;
  CommonInfo& info = CommonInfo::Instance();
  if (uint64_t velk_id = info.GetLongValue(common_info_key::kVelkId)) {
    datas_.velk_id = velk_id;
  }
  if (uint64_t game_id = info.GetLongValue(common_info_key::kGameId)) {
    datas_.game_id = game_id;
  }
  datas_.user_data_path =
      WideToUtf8(info.GetWStringValue(common_info_key::kUserDataPath));
}

VelkResult UserSpaceHelper::AsyncGetMySubscribedWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    const VelkQueryWorkFileOptions& options, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncGetMySubscribedWorks(
      datas_, offset, max_works, type, options, user_data);
}

VelkResult UserSpaceHelper::AsyncGetMyFavoritesWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    const VelkQueryWorkFileOptions& options, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncGetMyFavoritesWorks(
      datas_, offset, max_works, type, options, user_data);
}

VelkResult UserSpaceHelper::AsyncQuerySpaceWorks(
    const VelkSpaceWorkFilter& filter, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkOrderBy order_by, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncQuerySpaceWorks(
      datas_, filter, offset, max_works, order_by, options, user_data);
}

VelkResult UserSpaceHelper::AsyncSubscribeSpaceWorks(
    const VelkArray<SpaceWorkID>& ids, bool subscribe,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncSubscribeSpaceWorks(
      datas_, ids, subscribe, user_data);
}

IVelkSpaceWork* UserSpaceHelper::OpenSpaceWork(const SpaceWorkID& id) {
  return UserSpaceBaseHelper::GetInstance().OpenSpaceWork(datas_, id);
}

IVelkSpaceWork* UserSpaceHelper::CreateSpaceWork(EnumVelkSpaceWorkType type) {
  return UserSpaceBaseHelper::GetInstance().CreateSpaceWork(datas_, type);
}

VelkResult UserSpaceHelper::GetMySubscribedWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    QueryMySubscribedSpaceWorksResult* result) {
  return UserSpaceBaseHelper::GetInstance().GetMySubscribedWorks(
      datas_, offset, max_works, type, result);
}

uint32_t UserSpaceHelper::GetMySubscribedWorksCount(EnumVelkSpaceWorkType type,
                                                    VelkResult* result) {
  return UserSpaceBaseHelper::GetInstance().GetMySubscribedWorksCount(
      datas_, type, result);
}

VelkResult UserSpaceHelper::AsyncRemoveSpaceWork(SpaceWorkID id,
                                                 const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncRemoveSpaceWork(datas_, id,
                                                                 user_data);
}

VelkResult UserSpaceHelper::AsyncModifyFavoritesWorks(
    const VelkArray<SpaceWorkID>& ids,
    EnumVelkModifyFavoritesSpaceWorkType modify_flag,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncModifyFavoritesWorks(
      datas_, ids, modify_flag, user_data);
}

VelkResult UserSpaceHelper::AsyncVoteSpaceWork(SpaceWorkID id,
                                               EnumVelkSpaceWorkVoteValue type,
                                               const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncVoteSpaceWork(datas_, id, type,
                                                               user_data);
}

VelkResult UserSpaceHelper::AsyncSearchSpaceWork(
    const VelkSpaceWorkSearchFilter& filter,
    const VelkQueryWorkFileOptions& options,
    const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
    uint32_t max_works, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncSearchSpaceWork(
      datas_, filter, options, types, offset, max_works, user_data);
}

}  // namespace velk
