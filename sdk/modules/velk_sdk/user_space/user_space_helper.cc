/*
 * Gives callers one shared entry point to the user space functions and supplies the player's data
 * that each of them needs. Instance tries to complete that data on each call until it is valid,
 * and the request methods then pass a copy of it, with their own arguments, to
 * UserSpaceBaseHelper. The data is the only state kept here, and a mutex guards it. No request is
 * checked, queued or answered at this level, so results and errors come back unchanged from the
 * base helper.
 */
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"

namespace velk {

// The static is set up once even when several threads arrive together. The refresh runs on each
// call, which is how ids that were missing at first get picked up later, so callers should come
// through here and not keep the reference for good.
UserSpaceHelper& UserSpaceHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static UserSpaceHelper* const helper = new UserSpaceHelper;
  helper->RefreshRequiredDatas();
  return *helper;
}

UserSpaceHelper::UserSpaceHelper() = default;
UserSpaceHelper::~UserSpaceHelper() = default;

// Returns a copy made under the lock, so one request works with one consistent set of values. The
// lock is released before the base helper is called and is never held during a request.
UserSpaceRequiredDatas UserSpaceHelper::required_datas() const {
  std::lock_guard<std::mutex> lock(lock_);
  return datas_;
}

void UserSpaceHelper::RefreshRequiredDatas() {
  // The start-up data may arrive after the game's first call; once both ids
  // are known they stay, so a later change in the store cannot switch the
  // player under running work.
  std::lock_guard<std::mutex> lock(lock_);
  // Once the data is valid the path is fixed along with the ids, since nothing below runs again.
  if (datas_.IsValid()) return;
  CommonInfo& info = CommonInfo::Instance();
  // Zero means that the id is not known yet and must not overwrite one already found. If the
  // player id is 7 and the game id is still 0, the 7 is stored and a later Instance call tries for
  // the game id again.
  if (uint64_t velk_id = info.GetLongValue(common_info_key::kVelkId)) {
    datas_.velk_id = velk_id;
  }
  if (uint64_t game_id = info.GetLongValue(common_info_key::kGameId)) {
    datas_.game_id = game_id;
  }
  // The path has no such test: each refresh takes what the store holds at the time, even when it
  // is empty, until the data is valid.
  datas_.user_data_path =
      WideToUtf8(info.GetWStringValue(common_info_key::kUserDataPath));
}

VelkResult UserSpaceHelper::AsyncGetMySubscribedWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    const VelkQueryWorkFileOptions& options, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncGetMySubscribedWorks(
      required_datas(), offset, max_works, type, options, user_data);
}

VelkResult UserSpaceHelper::AsyncGetMyFavoritesWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    const VelkQueryWorkFileOptions& options, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncGetMyFavoritesWorks(
      required_datas(), offset, max_works, type, options, user_data);
}

VelkResult UserSpaceHelper::AsyncQuerySpaceWorks(
    const VelkSpaceWorkFilter& filter, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkOrderBy order_by, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncQuerySpaceWorks(
      required_datas(), filter, offset, max_works, order_by, options,
      user_data);
}

VelkResult UserSpaceHelper::AsyncSubscribeSpaceWorks(
    const VelkArray<SpaceWorkID>& ids, bool subscribe,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncSubscribeSpaceWorks(
      required_datas(), ids, subscribe, user_data);
}

// The pointer is passed on as received. This class keeps no record of the works it opens or
// creates.
IVelkSpaceWork* UserSpaceHelper::OpenSpaceWork(const SpaceWorkID& id) {
  return UserSpaceBaseHelper::GetInstance().OpenSpaceWork(required_datas(), id);
}

IVelkSpaceWork* UserSpaceHelper::CreateSpaceWork(EnumVelkSpaceWorkType type) {
  return UserSpaceBaseHelper::GetInstance().CreateSpaceWork(required_datas(),
                                                            type);
}

// Unlike the Async methods this one takes no user_data, because the answer goes into result and
// not into an event. The pointer is handed on without being looked at.
VelkResult UserSpaceHelper::GetMySubscribedWorks(
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
    QueryMySubscribedSpaceWorksResult* result) {
  return UserSpaceBaseHelper::GetInstance().GetMySubscribedWorks(
      required_datas(), offset, max_works, type, result);
}

// The count is the return value, so the status has to travel through result. A caller that needs
// to tell an empty list from a failure must read it.
uint32_t UserSpaceHelper::GetMySubscribedWorksCount(EnumVelkSpaceWorkType type,
                                                    VelkResult* result) {
  return UserSpaceBaseHelper::GetInstance().GetMySubscribedWorksCount(
      required_datas(), type, result);
}

VelkResult UserSpaceHelper::AsyncRemoveSpaceWork(SpaceWorkID id,
                                                 const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncRemoveSpaceWork(
      required_datas(), id, user_data);
}

// Whether the list is empty is not tested here; that check belongs to the Pimpl method that queues
// the task.
VelkResult UserSpaceHelper::AsyncModifyFavoritesWorks(
    const VelkArray<SpaceWorkID>& ids,
    EnumVelkModifyFavoritesSpaceWorkType modify_flag,
    const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncModifyFavoritesWorks(
      required_datas(), ids, modify_flag, user_data);
}

VelkResult UserSpaceHelper::AsyncVoteSpaceWork(SpaceWorkID id,
                                               EnumVelkSpaceWorkVoteValue type,
                                               const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncVoteSpaceWork(
      required_datas(), id, type, user_data);
}

// The arguments keep their order behind the player's data. Here offset and max_works come after
// the filter, options and types, while AsyncQuerySpaceWorks has them right after its filter.
VelkResult UserSpaceHelper::AsyncSearchSpaceWork(
    const VelkSpaceWorkSearchFilter& filter,
    const VelkQueryWorkFileOptions& options,
    const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
    uint32_t max_works, const VelkString& user_data) {
  return UserSpaceBaseHelper::GetInstance().AsyncSearchSpaceWork(
      required_datas(), filter, options, types, offset, max_works, user_data);
}

}  // namespace velk
