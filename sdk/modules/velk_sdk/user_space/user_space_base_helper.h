// The user-space base helper: the one object behind every user-space call,
// of the game's helper and of other modules, each naming the caller's
// player and game first.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"
#include "sdk/public/velk_user_space.h"

namespace velk {

namespace velk_game_protocol {
// Gives callers one object for listing, searching, subscribing to, voting on and removing space
// works, and for building their page addresses. Operations take the caller's
// UserSpaceRequiredDatas first, so one instance can serve several players and games. The state,
// locks and caches live in the implementation behind pimpl_, which has a method of the same name
// for most operations. The notice type is only declared here, which keeps the generated protobuf
// header out of the includers.
class VelkSWSubscriptionNotify;
}  // namespace velk_game_protocol

// Any thread; its state and locks are the implementation's.
class UserSpaceBaseHelper {
 public:
  // Both types are defined in the implementation's header, so a change to the caches or locks does
  // not reach the code that includes this one.
  class Pimpl;
  struct SpaceWorkMeta;

  static UserSpaceBaseHelper& GetInstance();

  // Without an implementation every operation answers its neutral value.
  explicit UserSpaceBaseHelper(std::shared_ptr<Pimpl> pimpl);
  ~UserSpaceBaseHelper();
  // A copy would share pimpl_ and with it the same caches and templates, so copying is ruled out.
  UserSpaceBaseHelper(const UserSpaceBaseHelper&) = delete;
  UserSpaceBaseHelper& operator=(const UserSpaceBaseHelper&) = delete;

  VelkResult AsyncGetMySubscribedWorks(const UserSpaceRequiredDatas& datas,
                                       uint32_t offset, uint32_t max_works,
                                       EnumVelkSpaceWorkType type,
                                       const VelkQueryWorkFileOptions& options,
                                       const VelkString& user_data);
  VelkResult AsyncGetMyFavoritesWorks(const UserSpaceRequiredDatas& datas,
                                      uint32_t offset, uint32_t max_works,
                                      EnumVelkSpaceWorkType type,
                                      const VelkQueryWorkFileOptions& options,
                                      const VelkString& user_data);
  VelkResult AsyncQuerySpaceWorks(const UserSpaceRequiredDatas& datas,
                                  const VelkSpaceWorkFilter& filter,
                                  uint32_t offset, uint32_t max_works,
                                  EnumVelkSpaceWorkOrderBy order_by,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkString& user_data);
  // One call serves both directions, chosen by `subscribe`. The implementation registers the GUID
  // of each batch it sends, which lets a later notice be matched to this process's own request.
  VelkResult AsyncSubscribeSpaceWorks(const UserSpaceRequiredDatas& datas,
                                      const VelkArray<SpaceWorkID>& ids,
                                      bool subscribe,
                                      const VelkString& user_data);
  IVelkSpaceWork* OpenSpaceWork(const UserSpaceRequiredDatas& datas,
                                const SpaceWorkID& id);
  IVelkSpaceWork* CreateSpaceWork(const UserSpaceRequiredDatas& datas,
                                  EnumVelkSpaceWorkType type);
  // The list comes back through `result` instead of an event, so there is no user_data to hand
  // back.
  VelkResult GetMySubscribedWorks(const UserSpaceRequiredDatas& datas,
                                  uint32_t offset, uint32_t max_works,
                                  EnumVelkSpaceWorkType type,
                                  QueryMySubscribedSpaceWorksResult* result);
  // The count is the return value and the outcome goes to `result`, so a count of 0 can be told
  // from a failed call.
  uint32_t GetMySubscribedWorksCount(const UserSpaceRequiredDatas& datas,
                                     EnumVelkSpaceWorkType type,
                                     VelkResult* result);
  VelkResult AsyncRemoveSpaceWork(const UserSpaceRequiredDatas& datas,
                                  SpaceWorkID id, const VelkString& user_data);
  VelkResult AsyncModifyFavoritesWorks(
      const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
      EnumVelkModifyFavoritesSpaceWorkType modify_flag,
      const VelkString& user_data);
  // `type` is the vote itself, not a kind of work; the implementation calls the same parameter
  // `vote`.
  VelkResult AsyncVoteSpaceWork(const UserSpaceRequiredDatas& datas,
                                SpaceWorkID id, EnumVelkSpaceWorkVoteValue type,
                                const VelkString& user_data);
  VelkResult AsyncSearchSpaceWork(const UserSpaceRequiredDatas& datas,
                                  const VelkSpaceWorkSearchFilter& filter,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkArray<EnumVelkSpaceWorkType>& types,
                                  uint32_t offset, uint32_t max_works,
                                  const VelkString& user_data);

  // A subscription notice of the platform (command 138).
  void FireSubscriptionCallBack(
      const velk_game_protocol::VelkSWSubscriptionNotify& notice);
  // The page templates of the platform's game configuration (command 101);
  // each "%I64u" takes the next number in decimal.
  void SetSpaceWorkPageUrl(const std::string& url);
  // Kept apart from the other template because it takes two numbers; the implementation guards
  // both with one lock, so they may be set while another thread formats.
  void SetSpaceWorkDetailPageUrl(const std::string& url);
  std::string FormatSpaceWorkPageUrl(uint64_t game_id);
  // The game id fills the first "%I64u" and the work id the second: "%I64u/%I64u" with 12 and 345
  // gives "12/345". A template that names the work first would get the numbers the wrong way
  // round.
  std::string FormatSpaceWorkDetailPageUrl(uint64_t game_id, uint64_t work_id);

 private:
  // Shared because Pimpl derives from enable_shared_from_this: work still running can hold its own
  // reference and outlive this object.
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_H_
