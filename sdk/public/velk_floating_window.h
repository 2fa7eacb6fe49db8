/// \file
/// The platform's windows over the game: the friend list, live commenting,
/// the store, the game's achievement, user-space and leaderboard pages, and
/// where the platform's notify windows sit. Event 14000 reports a window
/// shown or hidden; 13502 to 13504 carry the game invitations.
#ifndef VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_H_
#define VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_H_

#include <cstdint>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_floating_window_types.h"

namespace velk {

/// The window kinds; the values travel to the platform unchanged.
enum EnumVelkWindowType : int32_t {
  kVelkWindowFriendList = 10,
  kVelkWindowStore = 14,
  kVelkWindowAchievement = 15,
  kVelkWindowUserSpaceStore = 16,
  kVelkWindowLeaderboard = 17,
  kVelkWindowLiveCommenting = 19,
};

/// The platform's notify windows (1 achievement unlocked, 2 friend
/// invitation, 3 overlay panel); passed through.
enum EnumVelkNotifyWindowType : int32_t {
  kVelkNotifyWindowUnlockAchievement = 1,
  kVelkNotifyWindowInviteFriend = 2,
  kVelkNotifyWindowOverlayPanel = 3,
};

/// The screen corner of VelkWindowLayout::position_type.
enum EnumVelkNotifyWindowPosition : int32_t {
  kVelkNotifyWindowPositionTopLeft = 1,
  kVelkNotifyWindowPositionTopRight = 2,
  kVelkNotifyWindowPositionBottomLeft = 3,
  kVelkNotifyWindowPositionBottomRight = 4,
};

/// VelkStoreOptions::store_type: 1 the default, 2 the game's own store page;
/// the platform reads any other value itself.
enum EnumVelkStoreType : int32_t {
  kVelkStoreTypeDefault = 1,
  kVelkStoreTypeGameStorePage = 2,
};

/// The invitee's answer in 13503 and 13504 (0: none).
enum EnumVelkUsersInviteResponseType : int32_t {
  kVelkUsersInviteResponseNone = 0,
  kVelkUsersInviteResponseAccept = 1,
  kVelkUsersInviteResponseReject = 2,
  kVelkUsersInviteResponseIgnore = 3,
};

/// Call from the game's thread, after VelkInitialize. Each request goes to
/// the platform client over the game's pipe and answers 0 once handed over,
/// 1 when the pipe is missing or did not take it; nothing waits.
/// The order of the operations is the binary interface, the destructor's
/// place included; do not reorder.
class IVelkFloatingWindow {
 public:
  /// Friend list (10) and live commenting (19): the platform's own windows;
  /// event 14000 follows the platform's display message. While live
  /// commenting is open the overlay takes the player's typing (input-method
  /// capture off; on again at its close). The achievement (15),
  /// user-space store (16) and leaderboard (17) pages open in a platform
  /// browser window; 14000 answers when the browser is created (and, for 16
  /// and 17, when it closes). Only 16's and 17's events carry `user_data`:
  /// those of 10, 15 and 19 carry empty user data, so tell them by
  /// `window_type`. Results: 0 asked; kFailure (1) for any other kind, when
  /// the platform client's pipe is missing or did not take it, or when the
  /// browser could not be asked for (the browser helper's own code for 16
  /// and 17).
  virtual VelkResult AsyncShowVelkFloatingWindow(
      EnumVelkWindowType window_type, const VelkString& user_data) = 0;
  /// Closes the friend list or live commenting; a page window closes
  /// through its browser. No event answers; `user_data` is only logged.
  /// Results: 0 sent; kErrorInvalidParam (2) for another kind of window;
  /// kFailure (1) when the platform client's pipe is missing or did not take
  /// it.
  virtual VelkResult AsyncCloseVelkFloatingWindow(
      EnumVelkWindowType window_type, const VelkString& user_data) = 0;
  /// Where a notify window opens; no event answers. Results: 0 sent;
  /// kErrorInvalidParam (2) for a window kind or position the platform does
  /// not know; kFailure (1) inside the platform client itself, or when its
  /// pipe is missing or did not take it.
  virtual VelkResult SetNotifyWindowPosition(
      EnumVelkNotifyWindowType window_type, const VelkWindowLayout& layout) = 0;
  /// Opens the store window on `id`.
  /// Answered by event 14000 kVelkEventShowFloatingWindow
  /// (velk_event::ShowFloatingWindowResult) of window type 14, at the
  /// window's creation and again at its close, with `user_data`.
  /// Results: 0 sent; kFailure (1) for id 0 or when the platform client's
  /// pipe is missing or did not take it.
  virtual VelkResult AsyncShowStoreWindow(uint64_t id,
                                          const VelkStoreOptions& options,
                                          const VelkString& user_data) = 0;
  /// Whether the overlay came up at VelkInitialize.
  virtual bool IsFloatingWindowAvailable() = 0;
  /// Opens the game's own store page: AsyncShowStoreWindow on the game id
  /// with store type 2 and both margins 100.
  /// Answered by event 14000 kVelkEventShowFloatingWindow
  /// (velk_event::ShowFloatingWindowResult), as that call is. Results as
  /// AsyncShowStoreWindow.
  virtual VelkResult AsyncShowDefaultGameStoreWindow(
      const VelkString& user_data) = 0;
  /// Only logged. Results: always 0.
  virtual VelkResult SetNotifyWindowEnable(EnumVelkNotifyWindowType window_type,
                                           bool enable) = 0;
  virtual ~IVelkFloatingWindow() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_H_
