/// \file
/// The platform's text-input window (a soft keyboard for games without their
/// own text entry) and the placement of the input-method windows.
#ifndef VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_
#define VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_

#include <cstdint>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

/// Event 21001's result when the platform could not show its text-input
/// window.
inline constexpr int32_t kResultTextInputWindowNotShown = 21004;

/// The soft keyboard: IVelkFactory::VelkTextInputHelper (slot 23) answers it.
/// Call from the game's thread, after VelkInitialize. Requests go to the
/// platform client over the game's pipe: 0 once handed over, 1 when the pipe
/// is missing or did not take it.
/// The order of the operations is the binary interface, the destructor's
/// place included; do not reorder.
class IVelkTextInputHelper {
 public:
  /// Opens the platform's text-input window over the game (a password
  /// window hides what is typed). Event 21001
  /// kVelkEventTextInputShowTextInputWindowResult
  /// (velk_event::VelkTextInputResult) answers when the input ends,
  /// with the text and 0, another result, or 21004 when the window could
  /// not be shown. Results: 0 sent; kFailure (1), with nothing sent, when
  /// input-method capture of the foreground window cannot be switched on, or
  /// when the platform client's pipe is missing or did not take it. On a
  /// Linux desktop that window is the game's own X window (the window
  /// manager's active window or the input focus when it is the game's, or
  /// the one VELK_GAME_X11_WINDOW names), so a game without one gets 1.
  virtual VelkResult ShowTextInputWindow(
      const VelkTextInputWindowOption& options) = 0;
  /// The text of the last input that ended with 0; a null `content` is left
  /// alone.
  virtual void GetTextInputContent(VelkString* content) = 0;
  /// Closes the window; no event answers. Results: 0 sent; kFailure (1)
  /// when the platform client's pipe is missing or did not take it.
  virtual VelkResult HideTextInputWindow() = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkTextInputHelper() = default;
  /// The input-method helper's operations (IVelkIMEHelper), reached through
  /// the same object: IVelkIMEHelper::EnableIMEHelperTextInputWindow.
  /// Results as IVelkIMEHelper::EnableIMEHelperTextInputWindow.
  virtual VelkResult EnableMultiLanguagesInput(
      bool enable, const VelkWindowPosition& position) = 0;
  /// As IVelkIMEHelper::UpdateIMEHelperTextInputWindowPosition. Results as
  /// that call.
  virtual VelkResult SetCandidateListWindowPosition(
      const VelkWindowPosition& position) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_
