// Registered window messages and messages to another process's window. A
// name always gives the same id, in every process of the user, so two
// programs agree on a message without talking first. A window that takes
// messages from other processes listens on the pipe "window-<pid>"; the
// sender's pid that its procedure sees is the kernel's, never the message's.
#ifndef VELK_PLATFORM_REGISTERED_MESSAGE_H_
#define VELK_PLATFORM_REGISTERED_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_window.h"

namespace velk::platform {

// The range registered ids come from.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// The id of message `name`: a hash of its bytes into the range above; 0 for
// an empty name. Different names may meet on one id; callers that keep
// several refuse a repeat.
uint32_t RegisterWindowMessageName(const std::string& name);

// The pipe name of the window of process `pid`.
std::string RemoteWindowPipeName(uint32_t pid);

// One message as it crosses the pipe: 4 bytes message, 8 wParam, 8 lParam,
// little-endian.
inline constexpr size_t kRemoteMessageSize = 20;

// Takes messages for `window` from other processes of the user while it
// lives: each is posted to the window with its sender's pid. One per
// process (the pipe's name holds the pid). Made on any thread; the window
// gets them at its thread's next pump.
class RemoteWindowListener {
 public:
  // Null when the pipe cannot be bound; `*error` says why.
  static std::unique_ptr<RemoteWindowListener> Start(WindowHandle window,
                                                     std::string* error);
  ~RemoteWindowListener();
  RemoteWindowListener(const RemoteWindowListener&) = delete;
  RemoteWindowListener& operator=(const RemoteWindowListener&) = delete;

  // How many messages were posted to the window so far.
  uint64_t delivered() const;

 private:
  struct State;
  explicit RemoteWindowListener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Sends one message to the window of process `pid` and returns once its
// pipe took it (the window gets it at its next pump). False, with `*error`,
// when no such window listens.
bool SendRemoteWindowMessage(uint32_t pid, uint32_t message, uint64_t wparam,
                             uint64_t lparam, std::string* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_REGISTERED_MESSAGE_H_
