// The notice that the game's source state changed, raised by the cross-channel
// manager when it forwards a source-state update.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_FRIENDS_SOURCE_UPDATE_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_FRIENDS_SOURCE_UPDATE_H_

#include "sdk/common/velk_event.h"

namespace velk {

inline constexpr int32_t kVelkEventFriendsSourceUpdate = 204003;

class VelkFriendsSourceUpdate
    : public VelkEvent<kVelkEventFriendsSourceUpdate> {
 public:
  VelkFriendsSourceUpdate() { result = kFailure; }
  bool is_in_source = false;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_FRIENDS_SOURCE_UPDATE_H_
