// The public object of IVelkUsersHelper. It forwards to the users component
// (velk_users_pimpl.h); without one it answers neutral values.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_IMPL_H_

#include <memory>

#include "sdk/public/velk_users.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread, as every entry point and platform package; thread safety
// beyond that is the implementation's.
class VelkUsersImpl : public IVelkUsersHelper {
 public:
  static VelkUsersImpl& Instance();
  class Pimpl;

  VelkUsersImpl();
  // Tests hand their own component, or none.
  explicit VelkUsersImpl(std::shared_ptr<Pimpl> pimpl);
  ~VelkUsersImpl() override;
  VelkUsersImpl(const VelkUsersImpl&) = delete;
  VelkUsersImpl& operator=(const VelkUsersImpl&) = delete;

  VelkResult AsyncGetUsersInfo(const VelkArray<VelkID>& velk_ids,
                               const VelkString& user_data) override;
  VelkResult AsyncInviteUsers(const VelkString& command_line,
                              const VelkArray<VelkID>& users,
                              const VelkInviteOptions& options,
                              const VelkString& user_data) override;
  VelkResult AsyncGetInviteDetail(const VelkID& inviter,
                                  EnumVelkUsersInviteType invite_type,
                                  const VelkString& user_data) override;
  VelkResult AsyncCancelInvite(EnumVelkUsersInviteType invite_type,
                               const VelkString& user_data) override;
  VelkResult AsyncCancelAllInvites(const VelkString& user_data) override;
  // The implementation names this operation AsyncGetUserLimit.
  VelkResult AsyncGetUserLimits(const VelkID& velk_id,
                                const VelkString& user_data) override;
  VelkResult AsyncShowChatWindowWithFriend(
      const VelkID& velk_id, const VelkString& user_data) override;
  VelkResult AsyncShowUserHomepageWindow(const VelkID& velk_id,
                                         const VelkString& user_data) override;

  // The platform-package dispatch: commands 150 and 151.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage& package);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_IMPL_H_
