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

/// One key's value with the code of its own read.
struct VelkKeyValueResult {
  VelkResult error_code = kFailure;  ///< 0 when this key was read
  VelkString key;                    ///< the key
  VelkString value;                  ///< its value
};

/// One player the player played with
/// (IVelkFriends::AsyncReportPlayedWithUserList).
struct VelkUserPlayedWith {
  VelkID velk_id;                ///< the other player
  VelkString user_rich_content;  ///< the game's own text about the match
};

/// Where a friend plays (event 12011).
struct VelkFriendPlayedGameInfo {
  bool in_game_server = false;                ///< on a game server
  bool in_room = false;                       ///< in a room
  VelkArray<uint64_t> game_server_id_list;    ///< the servers the friend is on
  VelkArray<uint64_t> room_id_list;           ///< the rooms the friend is in
  VelkID friend_id;                           ///< the friend
  VelkGameID game_id;                         ///< the game the friend plays
  int32_t friend_played_game_play_state = 1;  ///< the friend's play state
};

/// How long the player played with one friend (event 12013).
struct VelkPlayedWithFriendsTimeItem {
  int32_t play_time = 0;  ///< the time played together
  VelkID velk_id;         ///< the friend
};

/// The games the player played with one friend (event 12014).
struct VelkPlayedWithFriendsGameItem {
  VelkArray<VelkGameID> game_ids;  ///< the games
  VelkID velk_id;                  ///< the friend
};

/// A friend's online state as the platform reports it.
struct VelkFriendOnLineState {
  VelkID friend_velk_id;                       ///< the friend
  int32_t friend_online_state = 0;             ///< the platform's online state
  int32_t game_define_game_playing_state = 0;  ///< the game's own play state
};

/// One entry of the friend list (IVelkFriends::GetFriendsList).
struct VelkFriendInfo {
  VelkID friend_velk_id;               ///< the friend
  int32_t friend_type = 0;             ///< the platform's kind of friendship
  VelkFriendOnLineState online_state;  ///< the state at the last update
};

/// One friend's changed metadata (event 12017).
struct VelkFriendMetadata {
  VelkID friend_velk_id;              ///< the friend
  VelkArray<VelkKeyValue> metadatas;  ///< the pairs now held
};

/// What the platform client needs to open its add-friend window.
struct VelkFriendsAddFriendRequest {
  VelkID target_velk_id;  ///< the player to befriend
};

namespace velk_event {

/// Event 13001, the answer of IVelkPlayer::AsyncAcquireSessionTicket. The
/// library owns it; it lives until the handler returns.
class AcquireSessionTicketResponse
    : public VelkEvent<kVelkEventSessionTicketGetSessionTicket> {
 public:
  VelkSessionTicket session_ticket;  ///< the ticket to hand to a peer
};

/// Event 12003, the answer of IVelkFriends::AsyncGetFriendMetadata: a
/// friend's metadata under the keys asked for, in the backend's order. The
/// library owns it; it lives until the handler returns.
class VelkFriendsGetMetadataResult
    : public VelkEvent<kVelkEventFriendsGetMetadataResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsGetMetadataResult() { this->result = kFailure; }

  VelkID friend_id;                          ///< the friend
  VelkArray<VelkKeyValueResult> friend_kvs;  ///< one entry per key
};

/// Event 12004, the answer of IVelkFriends::AsyncClearAllMyMetadata. The
/// library owns it; it lives until the handler returns.
class VelkFriendsClearMetadataResult
    : public VelkEvent<kVelkEventFriendsClearMetadataResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsClearMetadataResult() { this->result = kFailure; }
};

/// Event 12005, the answer of IVelkFriends::AsyncGetInviteCommandLine. The
/// library owns it; it lives until the handler returns.
class VelkFriendsGetInviteCommandLine
    : public VelkEvent<kVelkEventFriendsGetInviteCommandLine> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsGetInviteCommandLine() { this->result = kFailure; }

  VelkID friend_id;                ///< the friend
  VelkString invite_command_line;  ///< the friend's invite command line
};

/// Event 12011, the answer of IVelkFriends::AsyncQueryFriendPlayedGamesInfo.
/// The library owns it; it lives until the handler returns.
class VelkFriendsQueryFriendPlayedGamesResult
    : public VelkEvent<kVelkEventFriendsGetFriendPlayedGamesResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsQueryFriendPlayedGamesResult() { this->result = kFailure; }

  /// Where the friend plays.
  VelkArray<VelkFriendPlayedGameInfo> friend_played_games_info_list;
};

/// Event 12012, the answer of IVelkFriends::AsyncQueryPlayedWithFriendsList.
/// The library owns it; it lives until the handler returns.
class VelkFriendsQueryPlayedWithFriendsListResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsListResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsQueryPlayedWithFriendsListResult() { this->result = kFailure; }

  VelkArray<VelkID> played_with_friends_list;  ///< the friends
};

/// Event 12013, the answer of IVelkFriends::AsyncQueryPlayedWithFriendsTime.
/// The library owns it; it lives until the handler returns.
class VelkFriendsQueryPlayedWithFriendsTimeResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsTimeResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsQueryPlayedWithFriendsTimeResult() { this->result = kFailure; }

  /// One entry per friend asked about.
  VelkArray<VelkPlayedWithFriendsTimeItem> played_with_friends_time_list;
};

/// Event 12014, the answer of IVelkFriends::AsyncQueryPlayedWithFriendsGames.
/// The library owns it; it lives until the handler returns.
class VelkFriendsQueryPlayedWithFriendsGamesResult
    : public VelkEvent<kVelkEventFriendsQueryPlayedWithFriendsGamesResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsQueryPlayedWithFriendsGamesResult() { this->result = kFailure; }

  /// One entry per friend asked about.
  VelkArray<VelkPlayedWithFriendsGameItem> played_with_friends_game_list;
};

/// Event 12006, the answer of IVelkFriends::AsyncReportPlayedWithUserList.
/// The library owns it; it lives until the handler returns.
class VelkFriendsReportPlayedWithUserListResult
    : public VelkEvent<kVelkEventFriendsReportPlayedWithUserListResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsReportPlayedWithUserListResult() { this->result = kFailure; }
};

/// Event 12002: the outcome of writing the player's own metadata
/// (IVelkFriends::AsyncSetMyMetadata) or invite command line
/// (AsyncSetInviteCommandLine). The library owns it; it lives until the
/// handler returns.
class VelkFriendsSetMetadataResult
    : public VelkEvent<kVelkEventFriendsSetMetadataResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsSetMetadataResult() { this->result = kFailure; }
};

/// Event 12010: an update of the cached friend list ended. With result 0 the
/// list was replaced and GetFriendsList reads the new one; otherwise (5 for
/// an unreachable or refused backend) the list stayed as it was. Raised by
/// IVelkFriends::AsyncUpdateFriendsData, by the update VelkInitialize starts
/// (empty user data) and by the platform's notices (at most once per 5 s).
/// The library owns it; it lives until the handler returns.
class VelkFriendsListChanged
    : public VelkEvent<kVelkEventFriendsFriendsListChanged> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsListChanged() { this->result = kFailure; }
};

/// Event 12015, the answer of IVelkFriends::AsyncAddFriend. The library owns
/// it; it lives until the handler returns.
class VelkFriendsAddFriendResult
    : public VelkEvent<kVelkEventFriendsAddFriendResult> {
 public:
  /// A failure until the answer fills it.
  VelkFriendsAddFriendResult() { this->result = kFailure; }

  VelkID target_velk_id;  ///< the player asked for
};

/// Event 12016, raised by the platform's notice (no call asks for it): a
/// friend's state as the platform reported it; the cached list keeps the
/// state of its last update. The library owns it; it lives until the handler
/// returns.
class VelkFriendsOnlineStateChanged
    : public VelkEvent<kVelkEventFriendsOnlineStateChanged> {
 public:
  VelkFriendOnLineState friend_online_state;  ///< the friend's new state
};

/// Event 12017, raised by the platform's pushed notice (no call asks for it):
/// one per friend whose metadata changed, read afresh. The library owns it;
/// it lives until the handler returns.
class VelkFriendsMetadataChanged
    : public VelkEvent<kVelkEventFriendsMetadataChanged> {
 public:
  VelkArray<VelkFriendMetadata> friends_changed_metadata;  ///< the changes
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FRIENDS_TYPES_H_
