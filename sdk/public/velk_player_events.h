/// \file
/// The player's events: the session check with another player, the ban status
/// and the authenticate address; and those of the anti-addiction rules: the
/// day's online time from three hours on, and the notices the game may show in
/// a floating window.
#ifndef VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// The ban status of velk_event::QueryPlayerBannedStatus.
enum PlayerBannedStatus : int32_t {
  kPlayerBannedStatusUnknown = 0,    ///< not determined
  kPlayerBannedStatusNotBanned = 1,  ///< the player may play
  kPlayerBannedStatusBanned = 2,     ///< the player is banned from the game
};

}  // namespace velk

namespace velk::velk_event {

/// Event 13002: the check of another player's ticket
/// (IVelkPlayer::AsyncStartSessionWithPlayer), and later the platform's
/// notice (command 115) that an accepted ticket lost its validity. The
/// library owns it; it lives until the handler returns.
class StartSessionWithPlayerResponse
    : public VelkEvent<kVelkEventSessionTicketAuthSessionTicket> {
 public:
  VelkID remote_velk_id;  ///< the player whose ticket was checked
};

/// Event 13004, the answer of IVelkPlayer::AsyncQueryPlayerBannedStatus. The
/// library owns it; it lives until the handler returns.
class QueryPlayerBannedStatus
    : public VelkEvent<kVelkEventQueryPlayerBannedStatus> {
 public:
  int32_t status = kPlayerBannedStatusUnknown;  ///< a PlayerBannedStatus
};

/// Event 13005, the answer of IVelkPlayer::AsyncGetAuthenticateURL. The
/// library owns it; it lives until the handler returns.
class GetAuthenticateURLResult
    : public VelkEvent<kVelkEventPlayerGetAuthenticateURL> {
 public:
  /// A failure until the answer fills it.
  GetAuthenticateURLResult() { this->result = kFailure; }

  VelkString source_url;            ///< the address the game gave
  VelkString authenticate_url;      ///< the address that signs the player in
  uint32_t ticket_expire_time = 0;  ///< how long the address stays valid
};

/// Event 13006, raised by the online-time rules (no call asks for it): once
/// per new minute of the day's play from 180 minutes on. The library owns
/// it; it lives until the handler returns.
class VelkAntiAddictionGameOnlineTimeChanged
    : public VelkEvent<kVelkEventPlayerAntiAddictionGameOnlineTimeChanged> {
 public:
  uint32_t game_online_time_count_minutes = 0;  ///< today's minutes of play
};

/// Event 14001, raised by the online-time rules (no call asks for it): a
/// notice for the game's floating window; `json_content` holds "title",
/// "desc", "confirm_button" and "game_online_time_count_minutes". The library
/// owns it; it lives until the handler returns.
class ShowNotifyWindow : public VelkEvent<kVelkEventShowFloatingNotifyWindow> {
 public:
  /// A failure until the notice fills it.
  ShowNotifyWindow() { this->result = kFailure; }

  uint32_t window_type = 0;  ///< the notice's kind
  VelkString json_content;   ///< the notice's texts as JSON
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_
