// The user-space helper the factory hands out. It holds no implementation:
// every call goes to the user-space base helper with the current player and
// game, which the getter keeps filling in until both are known.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_HELPER_H_

#include <cstdint>
#include <mutex>

#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"
#include "sdk/public/velk_user_space.h"

namespace velk {

// Any thread. The getter may run on several threads at once on first use:
// lock_ guards datas_, and each call works on a copy taken under it.
class UserSpaceHelper : public IVelkUserSpaceHelper {
 public:
  // Refreshes the record from the common information on every call while it
  // is not valid; a valid record is never refreshed again.
  static UserSpaceHelper& Instance();

  UserSpaceHelper();
  ~UserSpaceHelper();
  UserSpaceHelper(const UserSpaceHelper&) = delete;
  UserSpaceHelper& operator=(const UserSpaceHelper&) = delete;

  VelkResult AsyncGetMySubscribedWorks(uint32_t offset, uint32_t max_works,
                                       EnumVelkSpaceWorkType type,
                                       const VelkQueryWorkFileOptions& options,
                                       const VelkString& user_data) override;
  VelkResult AsyncGetMyFavoritesWorks(uint32_t offset, uint32_t max_works,
                                      EnumVelkSpaceWorkType type,
                                      const VelkQueryWorkFileOptions& options,
                                      const VelkString& user_data) override;
  VelkResult AsyncQuerySpaceWorks(const VelkSpaceWorkFilter& filter,
                                  uint32_t offset, uint32_t max_works,
                                  EnumVelkSpaceWorkOrderBy order_by,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkString& user_data) override;
  VelkResult AsyncSubscribeSpaceWorks(const VelkArray<SpaceWorkID>& ids,
                                      bool subscribe,
                                      const VelkString& user_data) override;
  IVelkSpaceWork* OpenSpaceWork(const SpaceWorkID& id) override;
  IVelkSpaceWork* CreateSpaceWork(EnumVelkSpaceWorkType type) override;
  VelkResult GetMySubscribedWorks(
      uint32_t offset, uint32_t max_works, EnumVelkSpaceWorkType type,
      QueryMySubscribedSpaceWorksResult* result) override;
  uint32_t GetMySubscribedWorksCount(EnumVelkSpaceWorkType type,
                                     VelkResult* result) override;
  VelkResult AsyncRemoveSpaceWork(SpaceWorkID id,
                                  const VelkString& user_data) override;
  VelkResult AsyncModifyFavoritesWorks(
      const VelkArray<SpaceWorkID>& ids,
      EnumVelkModifyFavoritesSpaceWorkType modify_flag,
      const VelkString& user_data) override;
  VelkResult AsyncVoteSpaceWork(SpaceWorkID id, EnumVelkSpaceWorkVoteValue type,
                                const VelkString& user_data) override;
  VelkResult AsyncSearchSpaceWork(const VelkSpaceWorkSearchFilter& filter,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkArray<EnumVelkSpaceWorkType>& types,
                                  uint32_t offset, uint32_t max_works,
                                  const VelkString& user_data) override;

  // What every call names; read by tests and the remote storage.
  UserSpaceRequiredDatas required_datas() const;

 private:
  void RefreshRequiredDatas();

  mutable std::mutex lock_;
  UserSpaceRequiredDatas datas_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_HELPER_H_
