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

struct VelkInviteOptions {
  EnumVelkUsersInviteType invite_type{1};
  bool need_respond_in_game = true;
  VelkString additional_message;
  int32_t expire_time = 180;
};

struct PlayerPersonalInfo {
  VelkID velk_id;
  VelkResult error_code = kFailure;
  int32_t velk_level = 0;
  VelkString velk_name;
  VelkString avatar_url;
  VelkString email_address;
};

namespace velk_event {

class VelkUsersInfoData : public VelkEvent<kVelkEventUsersGetUsersInfo> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInfoData() { this->result = kFailure; }

  VelkArray<PlayerPersonalInfo> user_info_list;
};

/// The inviter's side: the invitee answered the invitation.
class VelkUsersNotifyInviter : public VelkEvent<kVelkEventUsersNotifyInviter> {
 public:
  /// A failure until the answer fills it.
  VelkUsersNotifyInviter() { this->result = kFailure; }

  VelkID invitee_id;
};

class VelkUsersRespondInvitation
    : public VelkEvent<kVelkEventUsersRespondInvitation> {
 public:
  /// A failure until the answer fills it.
  VelkUsersRespondInvitation() { this->result = kFailure; }

  VelkID inviter_id;
  int32_t response = 0;
  VelkInviteOptions original_invite_option;
};

class VelkUsersInviteJoinGameResult
    : public VelkEvent<kVelkEventUsersInviteJoinGameResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInviteJoinGameResult() { this->result = kFailure; }

  VelkID invitee_id;
  int32_t response_value = 0;
  EnumVelkUsersInviteType invite_type{1};
};

/// The command line an inviter stored for an invitation of `invite_type`.
class VelkUsersGetInviteDetailResult
    : public VelkEvent<kVelkEventUsersGetInviteDetailResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersGetInviteDetailResult() { this->result = kFailure; }

  VelkID inviter_id;
  VelkString command_line;
  EnumVelkUsersInviteType invite_type{1};
};

/// `invite_type` 0 after cancelling every type.
class VelkUsersCancelInviteResult
    : public VelkEvent<kVelkEventUsersCancelInviteResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersCancelInviteResult() { this->result = kFailure; }

  EnumVelkUsersInviteType invite_type{1};
};

class VelkUsersGetUserLimitsResult
    : public VelkEvent<kVelkEventUsersGetUserLimitsResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersGetUserLimitsResult() { this->result = kFailure; }

  VelkID user_id;
  VelkArray<EnumVelkUsersLimits> user_limits;
};

/// The invitation was stored and the platform client asked to show it.
class VelkUsersInviteUsersResult
    : public VelkEvent<kVelkEventUsersInviteUsersResult> {
 public:
  /// A failure until the answer fills it.
  VelkUsersInviteUsersResult() { this->result = kFailure; }

  EnumVelkUsersInviteType invite_type{1};
};

/// Whether the platform client opened its chat window with a friend.
class VelkShowChatWindowWithFriendResult
    : public VelkEvent<kVelkEventUsersShowChatWindowWithFriendResult> {
 public:
  /// A failure until the answer fills it.
  VelkShowChatWindowWithFriendResult() { this->result = kFailure; }

  bool is_show = false;
};

/// Whether the platform client opened a user's home page.
class VelkShowUserHomepageWindowResult
    : public VelkEvent<kVelkEventUsersShowUserHomepageWindowResult> {
 public:
  /// A failure until the answer fills it.
  VelkShowUserHomepageWindowResult() { this->result = kFailure; }

  bool is_show = false;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_USERS_TYPES_H_
