/// \file
/// Invitations and user records, and the user events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_USERS_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_USERS_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"

namespace velk {

/// How an invitation is sent (IVelkUsersHelper::AsyncInviteUsers).
struct VelkInviteOptions {
  /// Into the game or a room.
  EnumVelkUsersInviteType invite_type{kVelkUsersInviteTypeGame};
  bool need_respond_in_game = true;  ///< the invitee answers inside the game
  VelkString additional_message;     ///< a text shown with the invitation
  int32_t expire_time = 180;         ///< seconds the invitation stays open
};

/// One user's information (event 13501).
struct PlayerPersonalInfo {
  VelkID velk_id;                    ///< the user
  VelkResult error_code = kFailure;  ///< 0 when this user was read
  int32_t velk_level = 0;            ///< the user's level
  VelkString velk_name;              ///< the user's name
  VelkString avatar_url;             ///< the address of the avatar picture
  VelkString email_address;          ///< the user's platform mail address
};

namespace velk_event {

/// Event 13501, the answer of IVelkUsersHelper::AsyncGetUsersInfo and
/// IVelkFriends::AsyncGetPersonalInfo. The library owns it; it lives until
/// the handler returns.
class VelkUsersInfoData : public VelkEvent<kVelkEventUsersGetUsersInfo> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInfoData() { this->result = kFailure; }

  VelkArray<PlayerPersonalInfo> user_info_list;  ///< one entry per user
};

/// Event 13502, raised by the platform's invitation message (no call asks
/// for it): the inviter's side, the invitee answered the invitation. The
/// library owns it; it lives until the handler returns.
class VelkUsersNotifyInviter : public VelkEvent<kVelkEventUsersNotifyInviter> {
 public:
  /// A failure until the answer fills it.
  VelkUsersNotifyInviter() { this->result = kFailure; }

  VelkID invitee_id;  ///< who answered
};

/// Event 13503, raised by the platform's invitation message (no call asks
/// for it): the invitee's side, an invitation to answer. The library owns
/// it; it lives until the handler returns.
class VelkUsersRespondInvitation
    : public VelkEvent<kVelkEventUsersRespondInvitation> {
 public:
  /// A failure until the answer fills it.
  VelkUsersRespondInvitation() { this->result = kFailure; }

  VelkID inviter_id;                         ///< who invited
  int32_t response = 0;                      ///< the platform's response value
  VelkInviteOptions original_invite_option;  ///< the invitation as sent
};

/// Event 13504, raised by the platform's invitation message (no call asks
/// for it): the invitee's answer to join the game. The library owns it; it
/// lives until the handler returns.
class VelkUsersInviteJoinGameResult
    : public VelkEvent<kVelkEventUsersInviteJoinGameResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInviteJoinGameResult() { this->result = kFailure; }

  VelkID invitee_id;           ///< who answered
  int32_t response_value = 0;  ///< an EnumVelkUsersInviteResponseType
  /// The invitation's type.
  EnumVelkUsersInviteType invite_type{kVelkUsersInviteTypeGame};
};

/// Event 13506, the answer of IVelkUsersHelper::AsyncGetInviteDetail: the
/// command line an inviter stored for an invitation of `invite_type`. The
/// library owns it; it lives until the handler returns.
class VelkUsersGetInviteDetailResult
    : public VelkEvent<kVelkEventUsersGetInviteDetailResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersGetInviteDetailResult() { this->result = kFailure; }

  VelkID inviter_id;        ///< the inviter
  VelkString command_line;  ///< the stored command line
  /// The invitation's type.
  EnumVelkUsersInviteType invite_type{kVelkUsersInviteTypeGame};
};

/// Event 13507, the answer of IVelkUsersHelper::AsyncCancelInvite and
/// AsyncCancelAllInvites. The library owns it; it lives until the handler
/// returns.
class VelkUsersCancelInviteResult
    : public VelkEvent<kVelkEventUsersCancelInviteResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersCancelInviteResult() { this->result = kFailure; }

  /// The type cancelled; kVelkUsersInviteTypeAll after cancelling every type.
  EnumVelkUsersInviteType invite_type{kVelkUsersInviteTypeGame};
};

/// Event 13508, the answer of IVelkUsersHelper::AsyncGetUserLimits. The
/// library owns it; it lives until the handler returns.
class VelkUsersGetUserLimitsResult
    : public VelkEvent<kVelkEventUsersGetUserLimitsResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersGetUserLimitsResult() { this->result = kFailure; }

  VelkID user_id;                              ///< the user asked about
  VelkArray<EnumVelkUsersLimits> user_limits;  ///< the user's limits
};

/// Event 13505, the answer of IVelkUsersHelper::AsyncInviteUsers: the
/// invitation was stored and the platform client asked to show it. The
/// library owns it; it lives until the handler returns.
class VelkUsersInviteUsersResult
    : public VelkEvent<kVelkEventUsersInviteUsersResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInviteUsersResult() { this->result = kFailure; }

  /// The invitation's type.
  EnumVelkUsersInviteType invite_type{kVelkUsersInviteTypeGame};
};

/// Event 13509, the answer of IVelkUsersHelper::AsyncShowChatWindowWithFriend:
/// whether the platform client opened its chat window with a friend. The
/// library owns it; it lives until the handler returns.
class VelkShowChatWindowWithFriendResult
    : public VelkEvent<kVelkEventUsersShowChatWindowWithFriendResult> {
 public:
  /// A failure until the answer fills it.
  VelkShowChatWindowWithFriendResult() { this->result = kFailure; }

  bool is_show = false;  ///< whether the window opened
};

/// Event 13510, the answer of IVelkUsersHelper::AsyncShowUserHomepageWindow:
/// whether the platform client opened a user's home page. The library owns
/// it; it lives until the handler returns.
class VelkShowUserHomepageWindowResult
    : public VelkEvent<kVelkEventUsersShowUserHomepageWindowResult> {
 public:
  /// A failure until the answer fills it.
  VelkShowUserHomepageWindowResult() { this->result = kFailure; }

  bool is_show = false;  ///< whether the window opened
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USERS_TYPES_H_
