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

/// The users helper: IVelkFactory::VelkUsersHelper (slot 1) answers it. The
/// factory's one object; the game never frees it. Every operation is called
/// on the game thread and answers kResultOfflineMode (8) offline; on 0 one
/// event carries its outcome. The order of the operations is the binary
/// interface; do not reorder.
class IVelkUsersHelper {
 public:
  /// Reads users' names, levels and avatars.
  /// Answered by event 13501 kVelkEventUsersGetUsersInfo
  /// (velk_event::VelkUsersInfoData).
  /// Results: 0 posted; kErrorInvalidParam (2) for an empty or bad list;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetUsersInfo(const VelkArray<VelkID>& velk_ids,
                                       const VelkString& user_data) = 0;
  /// Invites up to 128 users into the game or a room
  /// (`options.invite_type`); the command line is what the invitee's game
  /// starts with (a room line needs "--velk_connect_to_zoneid=",
  /// "--velk_connect_to_roomid=" and "--velk_room_password=").
  /// Answered by event 13505 kVelkEventUsersInviteUsersResult
  /// (velk_event::VelkUsersInviteUsersResult); the invitee's answer comes
  /// later as event 13502 (velk_event::VelkUsersNotifyInviter).
  /// Results: 0 posted; kErrorUsersInvalidInviteCommandLine (18001);
  /// kErrorUsersGenerateRequestFail (18004);
  /// kErrorUsersInvalidInviteUsersSize (18006) for no users or more than
  /// 128; kResultOfflineMode (8).
  virtual VelkResult AsyncInviteUsers(const VelkString& command_line,
                                      const VelkArray<VelkID>& users,
                                      const VelkInviteOptions& options,
                                      const VelkString& user_data) = 0;
  /// Reads the command line an inviter stored for an invitation of that
  /// type.
  /// Answered by event 13506 kVelkEventUsersGetInviteDetailResult
  /// (velk_event::VelkUsersGetInviteDetailResult).
  /// Results: 0 posted; kErrorUsersUnknownInviteType (18005);
  /// kErrorInvalidParam (2) for an inviter that cannot be used;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncGetInviteDetail(const VelkID& inviter,
                                          EnumVelkUsersInviteType invite_type,
                                          const VelkString& user_data) = 0;
  /// Withdraws the player's invitation of that type (empties its command
  /// line; type kVelkUsersInviteTypeGame is also the friend invite line).
  /// Answered by event 13507 kVelkEventUsersCancelInviteResult
  /// (velk_event::VelkUsersCancelInviteResult).
  /// Results: 0 posted; kErrorUsersUnknownInviteType (18005);
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncCancelInvite(EnumVelkUsersInviteType invite_type,
                                       const VelkString& user_data) = 0;
  /// Withdraws the player's invitations of every type.
  /// Answered by event 13507 kVelkEventUsersCancelInviteResult
  /// (velk_event::VelkUsersCancelInviteResult, type kVelkUsersInviteTypeAll).
  /// Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncCancelAllInvites(const VelkString& user_data) = 0;
  /// The limits on what a user may do; answered at once without a backend
  /// call (today every user has kVelkUsersLimitsNone).
  /// Answered by event 13508 kVelkEventUsersGetUserLimitsResult
  /// (velk_event::VelkUsersGetUserLimitsResult).
  /// Results: 0; kResultOfflineMode (8).
  virtual VelkResult AsyncGetUserLimits(const VelkID& velk_id,
                                        const VelkString& user_data) = 0;
  /// Asks the platform client to open its chat window with a friend.
  /// Answered by event 13509 kVelkEventUsersShowChatWindowWithFriendResult
  /// (velk_event::VelkShowChatWindowWithFriendResult; result 1 for a user
  /// without a platform account).
  /// Results: 0 posted; kErrorInvalidParam (2) for id 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncShowChatWindowWithFriend(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  /// Asks the platform client to open a user's home page.
  /// Answered by event 13510 kVelkEventUsersShowUserHomepageWindowResult
  /// (velk_event::VelkShowUserHomepageWindowResult; result 1 for a user
  /// without a platform account).
  /// Results: 0 posted; kErrorInvalidParam (2) for id 0;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncShowUserHomepageWindow(
      const VelkID& velk_id, const VelkString& user_data) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkUsersHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USERS_H_
