/*
 * Ties a hidden message window to an object by storing the object's pointer as the window's user
 * data. The installed procedure reads that pointer back, calls OnMessage and then still runs the
 * default handling. Teardown puts the earlier procedure back before it removes the window.
 */
#include "sdk/common/wnd_msg_receiver.h"

#include <cstdio>

namespace velk {

WndMsgReceiver::~WndMsgReceiver() {
  if (created_) Destroy();
}

bool WndMsgReceiver::Create() {
  if (created_) return true;
  char name[256];
  std::snprintf(name, sizeof(name), "PLCH_CORE_WND_%p",
                static_cast<void*>(this));
  platform::WindowHandle window = platform::CreateMessageWindow(name);
  if (window == 0) return false;
  if (!platform::SetMessageWindowProc(window, &WndMsgReceiver::WindowProc,
                                      &previous_procedure_) ||
      !platform::SetMessageWindowUserData(window, this)) {
    previous_procedure_ = nullptr;
    platform::DestroyMessageWindow(window);
    return false;
  }
  window_ = window;
  created_ = true;
  return true;
}

bool WndMsgReceiver::Destroy() {
  if (window_ == 0) return true;
  // Unhooking first keeps messages raised by the destruction itself away from OnMessage; in the
  // destructor the derived part is already gone.
  if (previous_procedure_ != nullptr) {
    platform::SetMessageWindowProc(window_, previous_procedure_, nullptr);
    previous_procedure_ = nullptr;
  }
  // On failure the handle stays, so a later call can try again.
  if (platform::DestroyMessageWindow(window_)) {
    created_ = false;
    window_ = 0;
  }
  return window_ == 0;
}

intptr_t WndMsgReceiver::WindowProc(platform::WindowHandle window,
                                    uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  auto* receiver =
      static_cast<WndMsgReceiver*>(platform::GetMessageWindowUserData(window));
  // Null for messages that arrive before Create has stored the user data, as the procedure is
  // installed first.
  if (receiver != nullptr) {
    receiver->OnMessage(window, message, wparam, lparam);
  }
  return platform::DefaultWindowProc(window, message, wparam, lparam);
}

}  // namespace velk
