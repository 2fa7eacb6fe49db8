/// \file
/// The game's own text fields with the player's input method: the overlay
/// draws the candidate list and the composition for the game, and event 22001
/// hands the game each committed text.
#ifndef VELK_SDK_PUBLIC_VELK_IME_HELPER_H_
#define VELK_SDK_PUBLIC_VELK_IME_HELPER_H_

#include "sdk/common/velk_result.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

/// The input method: IVelkFactory::VelkIMETextInputHelper (slot 24) answers
/// it. Call from the game's thread, the one that pumps the game window's
/// messages, after VelkInitialize. The object the factory hands out is also
/// the text-input helper. The order of the operations is the binary
/// interface; do not reorder. The object belongs to the library: it is never
/// deleted through this interface.
class IVelkIMEHelper {
 public:
  /// Switches input-method capture of the foreground window on (the overlay
  /// then draws candidates at `position`, and 22001 carries each commit) or
  /// off; event 22001 kVelkEventIMEHelperTextInputSelectedResult
  /// (velk_event::VelkIMEHelperTextInputSelectedResult) carries each commit.
  /// The platform's refusal switches it off later. Results: 0; kFailure (1)
  /// when capture cannot be switched, when switching off while the
  /// text-input window is shown, or when the platform cannot be told.
  virtual VelkResult EnableIMEHelperTextInputWindow(
      bool enable, const VelkWindowPosition& position) = 0;
  /// Moves the candidate list. Results: 0; kFailure (1) while capture is
  /// off.
  virtual VelkResult UpdateIMEHelperTextInputWindowPosition(
      const VelkWindowPosition& position) = 0;

 protected:
  /// The object belongs to the library.
  ~IVelkIMEHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_IME_HELPER_H_
