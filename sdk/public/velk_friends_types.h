/// \file
/// Player and friend records and the session-ticket and friends events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_FRIENDS_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_FRIENDS_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"

namespace velk {

struct VelkKeyValueResult {
  VelkResult error_code = kFailure;
  VelkString key;
  VelkString value;
};

struct VelkUserPlayedWith {
  VelkID velk_id;
  VelkString user_rich_content;
};

struct VelkFriendPlayedGameInfo {
  bool in_game_server = false;
  bool in_room = false;
  VelkArray<uint64_t> game_server_id_list;
  VelkArray<uint64_t> room_id_list;
  VelkID friend_id;
  VelkGameID game_id;
  int32_t friend_played_game_play_state = 1;
};

struct VelkPlayedWithFriendsTimeItem {
  int32_t play_time = 0;
  VelkID velk_id;
};

struct VelkPlayedWithFriendsGameItem {
  VelkArray<VelkGameID> game_ids;
  VelkID velk_id;
};

struct VelkFriendOnLineState {
  VelkID friend_velk_id;
  int32_t friend_online_state = 0;
  int32_t game_define_game_playing_state = 0;
};

struct VelkFriendInfo {
  VelkID friend_velk_id;
  int32_t friend_type = 0;
  VelkFriendOnLineState online_state;
};

struct VelkFriendMetadata {
  VelkID friend_velk_id;
  VelkArray<VelkKeyValue> metadatas;
};

/// What the platform client needs to open its add-friend window.
struct VelkFriendsAddFriendRequest {
  VelkID target_velk_id;
};

namespace velk_event {

class AcquireSessionTicketResponse
    : public VelkEvent<kVelkEventSessionTicketGetSessionTicket> {
 public:
  VelkSessionTicket session_ticket;
};

/// A friend's metadata under the keys asked for, in the backend's order.
class VelkFriendsGetMetadataResult
    : public VelkEvent<kVelkEventFriendsGetMetadataResult> {
 public:
  VelkFriendsGetMetadataResult() { this->result = kFailure; }

  VelkID friend_id;
  VelkArray<VelkKeyValueResult> friend_kvs;
};

class VelkFriendsClearMetadataResult
    : public VelkEvent<kVelkEventFriendsClearMetadataResult> {
 public:
  VelkFriendsClearMetadataResult() { this->result = kFailure; }
};

class VelkFriendsGetInviteCommandLine
    : public VelkEvent<kVelkEventFriendsGetInviteCommandLine> {
 public:
  VelkFriendsGetInviteCommandLine() { this->result = kFailure; }

  VelkID friend_id;
  VelkString invite_command_line;
};

class VelkFriendsQueryFriendPlayedGamesResult
    : public VelkEvent<kVelkEventFriendsGetFriendPlayedGamesResult> {
 public:
  VelkFriendsQueryFriendPlayedGamesResult() { this->result = kFailure; }

  VelkArray<VelkFriendPlayedGameInfo> friend_played_games_info_list;
};

class VelkFriendsQueryPlayedWithFriendsListResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsListResult> {
 public:
  VelkFriendsQueryPlayedWithFriendsListResult() { this->result = kFailure; }

  VelkArray<VelkID> played_with_friends_list;
};

class VelkFriendsQueryPlayedWithFriendsTimeResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsTimeResult> {
 public:
  VelkFriendsQueryPlayedWithFriendsTimeResult() { this->result = kFailure; }

  VelkArray<VelkPlayedWithFriendsTimeItem> played_with_friends_time_list;
};

class VelkFriendsQueryPlayedWithFriendsGamesResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsGamesResult> {
 public:
  VelkFriendsQueryPlayedWithFriendsGamesResult() { this->result = kFailure; }

  VelkArray<VelkPlayedWithFriendsGameItem> played_with_friends_game_list;
};

class VelkFriendsReportPlayedWithUserListResult
    : public VelkEvent<kVelkEventFriendsReportPlayedWithUserListResult> {
 public:
  VelkFriendsReportPlayedWithUserListResult() { this->result = kFailure; }
};

/// The outcome of writing the player's own metadata or invite command line.
class VelkFriendsSetMetadataResult
    : public VelkEvent<kVelkEventFriendsSetMetadataResult> {
 public:
  VelkFriendsSetMetadataResult() { this->result = kFailure; }
};

/// The cached friend list was replaced; GetFriendsList reads the new one.
class VelkFriendsListChanged
    : public VelkEvent<kVelkEventFriendsFriendsListChanged> {
 public:
  VelkFriendsListChanged() { this->result = kFailure; }
};

class VelkFriendsAddFriendResult
    : public VelkEvent<kVelkEventFriendsAddFriendResult> {
 public:
  VelkFriendsAddFriendResult() { this->result = kFailure; }

  VelkID target_velk_id;
};

/// A friend's state as the platform reported it; the cached list keeps the
/// state of its last update.
class VelkFriendsOnlineStateChanged
    : public VelkEvent<kVelkEventFriendsOnlineStateChanged> {
 public:
  VelkFriendOnLineState friend_online_state;
};

class VelkFriendsMetadataChanged
    : public VelkEvent<kVelkEventFriendsMetadataChanged> {
 public:
  VelkArray<VelkFriendMetadata> friends_changed_metadata;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FRIENDS_TYPES_H_
