/// \file
/// Other users: their information and limits, invitations to the game or a
/// room, and the platform's chat and home-page windows.
#ifndef VELK_SDK_PUBLIC_VELK_USERS_H_
#define VELK_SDK_PUBLIC_VELK_USERS_H_

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

/// The order of the operations is the binary interface; do not reorder. Each
/// answer comes as an event.
class IVelkUsersHelper {
 public:
  virtual VelkResult AsyncGetUsersInfo(const VelkArray<VelkID>& velk_ids,
                                       const VelkString& user_data) = 0;
  virtual VelkResult AsyncInviteUsers(const VelkString& command_line,
                                      const VelkArray<VelkID>& users,
                                      const VelkInviteOptions& options,
                                      const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetInviteDetail(const VelkID& inviter,
                                          EnumVelkUsersInviteType invite_type,
                                          const VelkString& user_data) = 0;
  virtual VelkResult AsyncCancelInvite(EnumVelkUsersInviteType invite_type,
                                       const VelkString& user_data) = 0;
  virtual VelkResult AsyncCancelAllInvites(const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetUserLimits(const VelkID& velk_id,
                                        const VelkString& user_data) = 0;
  virtual VelkResult AsyncShowChatWindowWithFriend(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  virtual VelkResult AsyncShowUserHomepageWindow(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  virtual ~IVelkUsersHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USERS_H_
