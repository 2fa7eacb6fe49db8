// The window thread of the kit: one hidden window on platform/'s message
// queue, timers by id with their callbacks, and the loop that delivers both.
// Every operation belongs to the thread that created the object; only
// PostMessage and Quit may come from other threads. The kit knows every
// window thread of the process, so callers that hold only a window handle
// (the animations' shared timer) reach its timers.
#ifndef VELK_INSTALLER_KIT_WINDOW_THREAD_H_
#define VELK_INSTALLER_KIT_WINDOW_THREAD_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "installer/kit/clock.h"
#include "platform/message_window.h"

namespace setup::kit {

// A timer callback as the system calls it: the window, the timer message,
// the timer's id and the clock's time in milliseconds (32 bits).
using TimerProc = void (*)(velk::platform::WindowHandle window,
                           uint32_t message, uintptr_t id, uint32_t time);

inline constexpr uint32_t kTimerMessage = 0x0113;
inline constexpr uint32_t kQuitMessage = 0x0012;

class WindowThread {
 public:
  // Creates the window named `name` on the calling thread, with `procedure`
  // (null: the default one) for the messages posted to it.
  WindowThread(const std::string& name, Clock* clock,
               velk::platform::WindowProc procedure = nullptr);
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  velk::platform::WindowHandle window() const { return window_; }
  Clock& clock() { return *clock_; }

  // A window starts hidden; FindProcessWindow looks only at shown ones.
  void Show() { visible_ = true; }
  void Hide() { visible_ = false; }
  bool visible() const { return visible_; }

  // Starts or restarts the timer `id`: every `interval_ms` (at least 1) the
  // callback runs (or, without one, the window gets kTimerMessage with the id
  // as its first parameter). Answers the id, 0 for id 0.
  uintptr_t SetTimer(uintptr_t id, uint32_t interval_ms, TimerProc callback);
  // False when there is no such timer.
  bool KillTimer(uintptr_t id);

  // Any thread: queues a message for the window.
  bool PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // Any thread: the loop ends at its next step.
  void Quit() { quit_ = true; }
  // Any thread: `task` runs on this thread at its next pending-message step.
  // False when there is no window to run it.
  bool PostTask(std::function<void()> task);

  // The window thread created on the calling thread and not yet destroyed;
  // null on other threads.
  static WindowThread* Current();

  // The pending-message step: delivers what is queued, the timers that are
  // due now and the paints its drawn elements wait for, without waiting.
  // Answers how many messages, timers and paints ran.
  size_t PumpPending();

  // Runs the loop until Quit or until the clock reaches `until_ms`: messages
  // and due timers are delivered, and an idle virtual clock jumps to the next
  // timer. False when it ended for the time.
  bool RunUntil(uint64_t until_ms);

 private:
  friend size_t KillTimersCalling(TimerProc callback);
  struct Timer {
    uint32_t interval;
    uint64_t due;
    TimerProc callback;
  };
  size_t RunDueTimers();
  size_t RunPostedTasks();
  // The next time a timer is due, or UINT64_MAX.
  uint64_t NextDue() const;

  Clock* clock_;
  velk::platform::WindowHandle window_ = 0;
  std::map<uintptr_t, Timer> timers_;
  std::atomic<bool> quit_{false};
  bool visible_ = false;
  std::mutex tasks_mutex_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
  WindowThread* previous_current_ = nullptr;
};

// The window thread of `window`, null when the process has none for it.
WindowThread* FindWindowThread(velk::platform::WindowHandle window);

// The first shown window of the process in creation order, or 0.
velk::platform::WindowHandle FirstVisibleWindow();

// Timers of the window held only by its handle; SetWindowTimer answers 0 and
// KillWindowTimer false when there is no such window.
uintptr_t SetWindowTimer(velk::platform::WindowHandle window, uintptr_t id,
                         uint32_t interval_ms, TimerProc callback);
bool KillWindowTimer(velk::platform::WindowHandle window, uintptr_t id);

// Kills every timer of the process that would call `callback`, for code that
// is about to free the callback. Answers how many there were.
size_t KillTimersCalling(TimerProc callback);

// The pending-message step of every window thread the calling thread owns.
size_t PumpPendingMessages();

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_WINDOW_THREAD_H_
