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

enum PlayerBannedStatus : int32_t {
  kPlayerBannedStatusUnknown = 0,  ///< not determined
  kPlayerBannedStatusNotBanned = 1,
  kPlayerBannedStatusBanned = 2,
};

}  // namespace velk

namespace velk::velk_event {

/// The check of another player's ticket, and later the platform's notice that
/// an accepted ticket lost its validity.
class StartSessionWithPlayerResponse
    : public VelkEvent<kVelkEventSessionTicketAuthSessionTicket> {
 public:
  VelkID remote_velk_id;
};

class QueryPlayerBannedStatus
    : public VelkEvent<kVelkEventQueryPlayerBannedStatus> {
 public:
  int32_t status = kPlayerBannedStatusUnknown;
};

class GetAuthenticateURLResult
    : public VelkEvent<kVelkEventPlayerGetAuthenticateURL> {
 public:
  GetAuthenticateURLResult() { this->result = kFailure; }

  VelkString source_url;
  VelkString authenticate_url;
  uint32_t ticket_expire_time = 0;
};

/// Fired once per new minute of the day's play from 180 minutes on.
class VelkAntiAddictionGameOnlineTimeChanged
    : public VelkEvent<kVelkEventPlayerAntiAddictionGameOnlineTimeChanged> {
 public:
  uint32_t game_online_time_count_minutes = 0;
};

/// A notice for the game's floating window; `json_content` holds "title",
/// "desc", "confirm_button" and "game_online_time_count_minutes".
class ShowNotifyWindow : public VelkEvent<kVelkEventShowFloatingNotifyWindow> {
 public:
  ShowNotifyWindow() { this->result = kFailure; }

  uint32_t window_type = 0;
  VelkString json_content;
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_
