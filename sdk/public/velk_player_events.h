// The events of the anti-addiction rules: the day's online time from three
// hours on, and the notices the game may show in a floating window.
#ifndef VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"

namespace velk::velk_event {

// Fired once per new minute of the day's play from 180 minutes on.
class VelkAntiAddictionGameOnlineTimeChanged
    : public VelkEvent<kVelkEventPlayerAntiAddictionGameOnlineTimeChanged> {
 public:
  uint32_t game_online_time_count_minutes = 0;
};

// A notice for the game's floating window; `json_content` holds "title",
// "desc", "confirm_button" and "game_online_time_count_minutes".
class ShowNotifyWindow : public VelkEvent<kVelkEventShowFloatingNotifyWindow> {
 public:
  uint32_t window_type = 0;
  VelkString json_content;
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_PLAYER_EVENTS_H_
