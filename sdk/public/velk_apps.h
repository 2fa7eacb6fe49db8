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

/// The installed games: IVelkFactory::VelkApps (slot 15) answers it. The
/// factory's one object; the game never frees it. Game thread. The order of
/// the operations is the binary interface; do not reorder.
class IVelkApps {
 public:
  /// Whether the platform has the game installed.
  virtual bool IsGameInstalled(const VelkGameID& game_id) = 0;
  /// Asks whether the player wishes to play a game (the store's wish list,
  /// downloaded once over verified https).
  /// Answered by event 20001 kVelkEventAppQuerySubscribeWishPlayStateResult
  /// (velk_event::QuerySubscribeWishPlayStateResult). Results: 0 posted;
  /// kResultOfflineMode (8); kErrorInvalidParam (2) for game id 0.
  virtual VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkGameID& game_id, const VelkString& user_data) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkApps() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_APPS_H_
