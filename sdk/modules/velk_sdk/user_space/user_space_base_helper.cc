/*
 * Gives the game-facing calls of the user space a stable front over a shared Pimpl. Most methods
 * pass their arguments unchanged to the Pimpl method of the same name through ForwardOr, which
 * receives the pointer itself. Opening and creating a work are put together here: the caller's
 * data goes into a SpaceWorkConstruction, and MakeSpaceWork turns that into the work. Methods that
 * use the Pimpl directly test it for null first.
 */
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/user_space/space_work_maker.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"

namespace velk {

// The language runs a local static's initialiser once, even when several threads arrive here
// together, so they all get the same helper.
UserSpaceBaseHelper& UserSpaceBaseHelper::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static UserSpaceBaseHelper* const helper = new UserSpaceBaseHelper(
      std::make_shared<Pimpl>(UserSpaceOutside::Library()));
  return *helper;
}

// Takes the Pimpl from outside, so a helper can be built on another one than the library's. A null
// pointer is accepted here and dealt with in the methods.
UserSpaceBaseHelper::UserSpaceBaseHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
// Gives up only this object's share of the Pimpl; another holder of the shared pointer keeps it
// alive.
UserSpaceBaseHelper::~UserSpaceBaseHelper() = default;

// Checks nothing itself: the data, range and options reach the Pimpl as they were given. The other
// forwarding methods do the same.
VelkResult UserSpaceBaseHelper::AsyncGetMySubscribedWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetMySubscribedWorks, datas, offset,
                   max_works, type, options, user_data);
}

VelkResult UserSpaceBaseHelper::AsyncGetMyFavoritesWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetMyFavoritesWorks, datas, offset,
                   max_works, type, options, user_data);
}

// The arguments must stay in the order of the Pimpl method. offset and max_works have the same
// type, so swapping them would still compile.
VelkResult UserSpaceBaseHelper::AsyncQuerySpaceWorks(
    const UserSpaceRequiredDatas& datas, const VelkSpaceWorkFilter& filter,
    uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkOrderBy order_by,
    const VelkQueryWorkFileOptions& options, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQuerySpaceWorks, datas, filter, offset,
                   max_works, order_by, options, user_data);
}

VelkResult UserSpaceBaseHelper::AsyncSubscribeSpaceWorks(
    const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
    bool subscribe, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSubscribeSpaceWorks, datas, ids,
                   subscribe, user_data);
}

IVelkSpaceWork* UserSpaceBaseHelper::OpenSpaceWork(
    const UserSpaceRequiredDatas& datas, const SpaceWorkID& id) {
  // Has to come before the trace, because logging goes through the Pimpl too.
  if (!pimpl_) return NeutralAnswer<IVelkSpaceWork*>();
  // The cast makes the argument match %llu on platforms where a 64-bit integer is an unsigned
  // long.
  pimpl_->Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][OpenSpaceWork]id=%llu",
              static_cast<unsigned long long>(id.id));
  // Refused before anything is constructed. A sw_id of 0 stands for a new work, so an id of 0
  // getting past this point would no longer mean opening an existing one.
  if (!datas.IsValid() || !id.IsValid()) {
    pimpl_->Log(kUserSpaceLogError,
                "[UserSpaceBaseHelper][OpenSpaceWork]velk_id or game_id or "
                "spaceworkid is invalid");
    return nullptr;
  }
  // type keeps its default, as it is read as a request for new works only.
  SpaceWorkConstruction construction;
  construction.user_data_path = datas.user_data_path;
  construction.velk_id = datas.velk_id;
  construction.game_id = datas.game_id;
  construction.sw_id = id.id;
  // Passes the shared pointer and not a plain reference to the Pimpl, which lets the work take a
  // share of its own.
  return MakeSpaceWork(pimpl_, construction);
}

IVelkSpaceWork* UserSpaceBaseHelper::CreateSpaceWork(
    const UserSpaceRequiredDatas& datas, EnumVelkSpaceWorkType type) {
  if (!pimpl_) return NeutralAnswer<IVelkSpaceWork*>();
  pimpl_->Log(kUserSpaceLogTrace,
              "[UserSpaceBaseHelper][CreateSpaceWork]type=%d",
              static_cast<int>(type));
  // sw_id is left at 0, which marks this as a new work; the requested type takes its place.
  SpaceWorkConstruction construction;
  construction.user_data_path = datas.user_data_path;
  construction.velk_id = datas.velk_id;
  construction.game_id = datas.game_id;
  construction.type = type;
  return MakeSpaceWork(pimpl_, construction);
}

// The listing comes back through result, and the return value tells how the call went.
VelkResult UserSpaceBaseHelper::GetMySubscribedWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, QueryMySubscribedSpaceWorksResult* result) {
  return ForwardOr(pimpl_, &Pimpl::GetMySubscribedWorks, datas, offset,
                   max_works, type, result);
}

// Written out instead of using ForwardOr because a missing Pimpl must also be reported through
// result; the returned 0 alone would look like a player without subscriptions.
uint32_t UserSpaceBaseHelper::GetMySubscribedWorksCount(
    const UserSpaceRequiredDatas& datas, EnumVelkSpaceWorkType type,
    VelkResult* result) {
  if (!pimpl_) {
    // The caller may pass null when only the count matters.
    if (result != nullptr) *result = kFailure;
    return 0;
  }
  return pimpl_->GetMySubscribedWorksCount(datas, type, result);
}

VelkResult UserSpaceBaseHelper::AsyncRemoveSpaceWork(
    const UserSpaceRequiredDatas& datas, SpaceWorkID id,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRemoveSpaceWork, datas, id, user_data);
}

// Adding and removing share this call; modify_flag alone tells them apart.
VelkResult UserSpaceBaseHelper::AsyncModifyFavoritesWorks(
    const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
    EnumVelkModifyFavoritesSpaceWorkType modify_flag,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncModifyFavoritesWorks, datas, ids,
                   modify_flag, user_data);
}

VelkResult UserSpaceBaseHelper::AsyncVoteSpaceWork(
    const UserSpaceRequiredDatas& datas, SpaceWorkID id,
    EnumVelkSpaceWorkVoteValue type, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncVoteSpaceWork, datas, id, type,
                   user_data);
}

VelkResult UserSpaceBaseHelper::AsyncSearchSpaceWork(
    const UserSpaceRequiredDatas& datas,
    const VelkSpaceWorkSearchFilter& filter,
    const VelkQueryWorkFileOptions& options,
    const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
    uint32_t max_works, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSearchSpaceWork, datas, filter, options,
                   types, offset, max_works, user_data);
}

void UserSpaceBaseHelper::FireSubscriptionCallBack(
    const velk_game_protocol::VelkSWSubscriptionNotify& notice) {
  ForwardOr(pimpl_, &Pimpl::FireSubscriptionCallBack, notice);
}

// The page addresses are not kept in this class: the setters hand them to the Pimpl, and the
// Format methods ask the same Pimpl for the finished text.
void UserSpaceBaseHelper::SetSpaceWorkPageUrl(const std::string& url) {
  ForwardOr(pimpl_, &Pimpl::SetSpaceWorkPageUrl, url);
}

void UserSpaceBaseHelper::SetSpaceWorkDetailPageUrl(const std::string& url) {
  ForwardOr(pimpl_, &Pimpl::SetSpaceWorkDetailPageUrl, url);
}

std::string UserSpaceBaseHelper::FormatSpaceWorkPageUrl(uint64_t game_id) {
  return ForwardOr(pimpl_, &Pimpl::FormatSpaceWorkPageUrl, game_id);
}

// Both ids are uint64_t, so the compiler would not notice them being swapped; the game comes
// first.
std::string UserSpaceBaseHelper::FormatSpaceWorkDetailPageUrl(
    uint64_t game_id, uint64_t work_id) {
  return ForwardOr(pimpl_, &Pimpl::FormatSpaceWorkDetailPageUrl, game_id,
                   work_id);
}

}  // namespace velk
