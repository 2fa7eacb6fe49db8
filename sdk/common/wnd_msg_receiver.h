// The base of an object that receives window messages through a hidden
// window of its own. Messages reach OnMessage on the thread that created the
// window, while that thread pumps.
#ifndef VELK_SDK_COMMON_WND_MSG_RECEIVER_H_
#define VELK_SDK_COMMON_WND_MSG_RECEIVER_H_

#include <cstdint>

#include "platform/message_window.h"

namespace velk {

class WndMsgReceiver {
 public:
  WndMsgReceiver() = default;
  // Destroys the window when one was created. Objects are never deleted
  // through this base.
  ~WndMsgReceiver();
  WndMsgReceiver(const WndMsgReceiver&) = delete;
  WndMsgReceiver& operator=(const WndMsgReceiver&) = delete;

  // Its result is ignored.
  virtual intptr_t OnMessage(platform::WindowHandle window, uint32_t message,
                             uintptr_t wparam, intptr_t lparam) = 0;

  // Creates the hidden window "PLCH_CORE_WND_" and the object's address;
  // false, with no window left behind, when any step fails.
  bool Create();
  platform::WindowHandle GetHwnd() const { return window_; }
  // True when no window remains.
  bool Destroy();

 private:
  static intptr_t WindowProc(platform::WindowHandle window, uint32_t message,
                             uintptr_t wparam, intptr_t lparam);

  platform::WindowHandle window_ = 0;
  bool created_ = false;
  platform::WindowProc previous_procedure_ = nullptr;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_WND_MSG_RECEIVER_H_
