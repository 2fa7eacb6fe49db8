/*
 * Keeps the windows of the process in one table and their undelivered messages in one queue, both
 * behind a single mutex. Posting appends to the queue from whichever thread calls. Pumping first
 * takes the calling thread's messages out under the lock, then runs the procedures one by one
 * without it. Ownership is the thread id recorded at creation, so messages for a window wait until
 * that same thread pumps.
 */
#include "platform/message_window.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/thread.h"

namespace velk::platform {
namespace {

struct Window {
  std::string name;
  uint32_t owner_thread;
  WindowProc procedure;
  void* user_data;
};

struct Message {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t sender;  // 0: posted inside the process
};

// Every window of the process and the messages not yet pumped.
struct Registry {
  std::mutex mutex;
  WindowHandle last_handle = 0;
  std::map<WindowHandle, Window> windows;
  std::deque<Message> queue;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // used until the process ends
  return *registry;
}

}  // namespace

WindowHandle CreateMessageWindow(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Incremented before use, so the first handle is 1 and 0 stays free to mean no window. Handles
  // are not reused, so a stale one cannot name a newer window.
  WindowHandle handle = ++r.last_handle;
  r.windows[handle] = Window{name, CurrentThreadId(), nullptr, nullptr};
  return handle;
}

bool DestroyMessageWindow(WindowHandle window) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (r.windows.erase(window) == 0) return false;
  // Clears what is still queued. Messages that a running pump has already taken out are not here;
  // the pump skips those when it looks the window up again.
  std::erase_if(r.queue,
                [window](const Message& m) { return m.window == window; });
  return true;
}

bool IsMessageWindow(WindowHandle window) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.windows.count(window) != 0;
}

bool SetMessageWindowProc(WindowHandle window, WindowProc procedure,
                          WindowProc* previous) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.windows.find(window);
  if (it == r.windows.end()) return false;
  // Read and replaced under one lock, so of two threads replacing the procedure at once, the
  // second receives the first one's.
  if (previous != nullptr) *previous = it->second.procedure;
  it->second.procedure = procedure;
  return true;
}

bool SetMessageWindowUserData(WindowHandle window, void* user_data) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.windows.find(window);
  if (it == r.windows.end()) return false;
  it->second.user_data = user_data;
  return true;
}

void* GetMessageWindowUserData(WindowHandle window) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.windows.find(window);
  return it == r.windows.end() ? nullptr : it->second.user_data;
}

WindowHandle FindMessageWindow(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // The map is ordered by handle and handles only grow, so walking backwards meets the newest
  // first: with handles 3 and 7 of the same name, 7 is returned.
  for (auto it = r.windows.rbegin(); it != r.windows.rend(); ++it) {
    if (it->second.name == name) return it->first;
  }
  return 0;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam) {
  return PostWindowMessageFrom(window, message, wparam, lparam, 0);
}

bool PostWindowMessageFrom(WindowHandle window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam, uint32_t sender) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // The check and the append share one lock, so the window cannot be destroyed between them and
  // leave a message behind for a window that is gone.
  if (r.windows.count(window) == 0) return false;
  r.queue.push_back(Message{window, message, wparam, lparam, sender});
  return true;
}

namespace {

// One per thread, since several threads may be pumping at the same time.
thread_local uint32_t current_sender = 0;

// Delivers the queued messages of the calling thread's windows, or of `only`
// among them when it is not 0.
size_t PumpMessages(WindowHandle only) {
  Registry& r = TheRegistry();
  uint32_t self = CurrentThreadId();
  // The batch is fixed before the first delivery. What a procedure posts goes to the shared queue
  // and waits for another pump, so a procedure that posts to its own window does not keep this
  // loop running.
  std::deque<Message> mine;
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    std::deque<Message> others;
    for (const Message& m : r.queue) {
      auto it = r.windows.find(m.window);
      if (it != r.windows.end() && it->second.owner_thread == self &&
          (only == 0 || m.window == only)) {
        mine.push_back(m);
      } else {
        others.push_back(m);
      }
    }
    // Messages not taken go back in the order they had.
    r.queue.swap(others);
  }
  size_t delivered = 0;
  for (const Message& m : mine) {
    WindowProc procedure = nullptr;
    {
      // A procedure may destroy its own window or another one.
      std::lock_guard<std::mutex> guard(r.mutex);
      // Looked up afresh for each message, because an earlier one in the batch may have destroyed
      // this window or replaced its procedure.
      auto it = r.windows.find(m.window);
      if (it == r.windows.end()) continue;
      procedure = it->second.procedure;
    }
    // Without a procedure the message is consumed but left out of the count.
    if (procedure == nullptr) {
      DefaultWindowProc(m.window, m.message, m.wparam, m.lparam);
      continue;
    }
    // The procedure runs without the lock, so it may post and create; a
    // nested pump inside it restores the outer message's sender.
    uint32_t outer_sender = current_sender;
    current_sender = m.sender;
    procedure(m.window, m.message, m.wparam, m.lparam);
    current_sender = outer_sender;
    ++delivered;
  }
  return delivered;
}

}  // namespace

uint32_t CurrentMessageSender() { return current_sender; }

size_t PumpWindowMessages() { return PumpMessages(0); }

size_t PumpWindowMessagesOf(WindowHandle window) {
  // PumpMessages reads 0 as all windows of the thread, so 0 must be stopped here.
  return window == 0 ? 0 : PumpMessages(window);
}

intptr_t DefaultWindowProc(WindowHandle, uint32_t, uintptr_t, intptr_t) {
  return 0;
}

}  // namespace velk::platform
