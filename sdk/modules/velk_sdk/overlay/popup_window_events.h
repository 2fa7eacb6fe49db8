// Event 212001: the platform's answer to a popup window, raised for the
// library's own handlers (the game never registers for it by a public id).
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_EVENTS_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"

namespace velk {

inline constexpr int32_t kVelkEventPopupWindowResponse = 212001;

class VelkPopupWindowResponse
    : public VelkEvent<kVelkEventPopupWindowResponse> {
 public:
  uint64_t popup_game_id = 0;
  uint32_t window_id = 0;
  uint32_t event_tag = 0;
  uint32_t window_type = 0;
  uint32_t response = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_EVENTS_H_
