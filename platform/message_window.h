// Hidden windows as an in-process message queue: a window belongs to the
// thread that created it, messages may be posted from any thread, and they
// reach the window's procedure only when its thread pumps.
#ifndef VELK_PLATFORM_MESSAGE_WINDOW_H_
#define VELK_PLATFORM_MESSAGE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

// 0 is no window.
using WindowHandle = uint64_t;
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message,
                                uintptr_t wparam, intptr_t lparam);

// A window owned by the calling thread, with no procedure yet; 0 on failure.
WindowHandle CreateMessageWindow(const std::string& name);
// False when there is no such window.
bool DestroyMessageWindow(WindowHandle window);
// Whether the window exists.
bool IsMessageWindow(WindowHandle window);
// Replaces the window's procedure; `*previous` (when given) receives the old
// one. False when there is no such window.
bool SetMessageWindowProc(WindowHandle window, WindowProc procedure,
                          WindowProc* previous);
bool SetMessageWindowUserData(WindowHandle window, void* user_data);
// Null when the window has none or does not exist.
void* GetMessageWindowUserData(WindowHandle window);
// The newest window of that name, or 0.
WindowHandle FindMessageWindow(const std::string& name);
// Any thread; false when there is no such window.
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam);
// As PostWindowMessage for a message that came from process `sender` (its
// pid as the kernel gave it); the procedure reads it with
// CurrentMessageSender.
bool PostWindowMessageFrom(WindowHandle window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam, uint32_t sender);
// While a procedure runs for a message from another process: that process's
// id; 0 for a message posted inside this process.
uint32_t CurrentMessageSender();
// Delivers, in posting order, the queued messages of the calling thread's
// windows; answers how many reached a procedure.
size_t PumpWindowMessages();
// The same for one window only, and only on the thread that owns it; the
// other windows' messages stay queued.
size_t PumpWindowMessagesOf(WindowHandle window);
// What a window does with a message it does not handle.
intptr_t DefaultWindowProc(WindowHandle window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_MESSAGE_WINDOW_H_
