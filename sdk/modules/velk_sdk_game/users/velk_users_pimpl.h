// The users component behind IVelkUsersHelper: users' information,
// invitations into the game or a room (stored as the inviter's player data,
// shown by the platform client), the user limits, and the platform client's
// chat window and home page of a user.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_PIMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk_game/users/users_outside.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"
#include "sdk/public/velk_users_types.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {

// The public operations and the platform packages run on the game's thread,
// the Do methods on pool workers, several at a time. The component keeps no
// state between calls and takes no lock: the ids are read from the common
// information store on each call.
class VelkUsersImpl::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(UsersOutside outside);
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  VelkResult AsyncGetUsersInfo(const VelkArray<VelkID>& velk_ids,
                               const VelkString& user_data);
  VelkResult AsyncInviteUsers(const VelkString& command_line,
                              const VelkArray<VelkID>& velk_ids,
                              const VelkInviteOptions& options,
                              const VelkString& user_data);
  VelkResult AsyncGetInviteDetail(const VelkID& inviter,
                                  EnumVelkUsersInviteType invite_type,
                                  const VelkString& user_data);
  VelkResult AsyncCancelInvite(EnumVelkUsersInviteType invite_type,
                               const VelkString& user_data);
  VelkResult AsyncCancelAllInvites(const VelkString& user_data);
  VelkResult AsyncGetUserLimit(const VelkID& user_id,
                               const VelkString& user_data);
  VelkResult AsyncShowChatWindowWithFriend(const VelkID& velk_id,
                                           const VelkString& user_data);
  VelkResult AsyncShowUserHomepageWindow(const VelkID& velk_id,
                                         const VelkString& user_data);
  // Commands 150 and 151, the platform client's answers to the windows.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

  // Pool workers.
  void DoPostInviteRequest(const SetPlayerDatasRequest& request,
                           const VelkArray<VelkID>& velk_ids,
                           const VelkInviteOptions& options,
                           const VelkString& user_data);
  void DoShowChatWindowWithFriend(uint64_t velk_id,
                                  const VelkString& user_data);
  void DoShowUserHomepageWindow(uint64_t velk_id, const VelkString& user_data);

  // The texts, messages and events of one of the two windows.
  struct WindowKind;

 private:
  VelkResult AsyncShowWindow(const WindowKind& kind, const VelkID& velk_id,
                             const VelkString& user_data);
  void DoShowWindow(const WindowKind& kind, uint64_t velk_id,
                    const VelkString& user_data);
  void ReceiveWindowResult(const WindowKind& kind,
                           const velk_game_protocol::VelkGameMessage& message);
  // Tells the platform client the game's join line (command 1007).
  void InformSourceStateChanged(const std::string& command_line);

  const UsersOutside outside_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_USERS_VELK_USERS_PIMPL_H_
