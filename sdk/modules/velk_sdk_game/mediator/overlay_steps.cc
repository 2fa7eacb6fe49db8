// The mediator's part in the overlay windows and text input: the floating
// window learns whether the overlay came up, the platform's window and
// keyboard commands reach their components, the input method's messages to
// the game window and the input-language check run every frame, and the
// game window gets its procedure back at shut-down.
#include "platform/tick.h"
#include "sdk/common/frame_work.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;

void VelkGameMediator::Pimpl::SetFloatingWindowFlag() {
  VelkSDKFloatWindow::GetInstance().SetFloatingWindowAvailable(
      cross_available_);
}

void VelkGameMediator::Pimpl::UpdateTextInput() {
  if (frame_work::Take(frame_work::kTextInput)) {
    VelkImeInput::GetInstance().DeliverWindowMessages();
    VelkTextInputHelper::GetInstance().Update(platform::GetTickCount());
  }
}

void VelkGameMediator::Pimpl::DisableImeCapture() {
  // A game that never captured has nothing to give back (and no window to
  // name).
  VelkImeInput& ime = VelkImeInput::GetInstance();
  if (ime.enabled() || ime.subclassed()) ime.EnableImeInput(false, 0);
}

void VelkGameMediator::Pimpl::ReceiveFloatWindowPackage(
    uint32_t /*pipe_id*/, const VelkGameMessage& message) {
  VelkSDKFloatWindow::GetInstance().ReceivePackageFromPlatform(&message);
}

void VelkGameMediator::Pimpl::ReceiveSoftKeyboardPackage(
    uint32_t /*pipe_id*/, const VelkGameMessage& message) {
  VelkTextInputHelper::GetInstance().ReceiveSoftKeyboardMessageFromPlatform(
      &message);
}

}  // namespace velk
