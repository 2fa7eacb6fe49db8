/// \file
/// Other games of the platform: whether one is installed on this machine and
/// whether the user subscribed to it. The answer's event,
/// QuerySubscribeWishPlayStateResult, is declared with the game object.
#ifndef VELK_SDK_PUBLIC_VELK_APPS_H_
#define VELK_SDK_PUBLIC_VELK_APPS_H_

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// The order of the operations is the binary interface; do not reorder.
class IVelkApps {
 public:
  virtual bool IsGameInstalled(const VelkGameID& game_id) = 0;
  /// 0 posted, 8 offline, 2 for game id 0; the answer comes as event 20001.
  virtual VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkGameID& game_id, const VelkString& user_data) = 0;
  virtual ~IVelkApps() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_APPS_H_
