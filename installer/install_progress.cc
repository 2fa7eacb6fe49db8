/*
 * Carries progress callbacks from the core library into property changes on a window's component
 * tree. OnCoreProgress copies any text first, then applies the change directly on the window's
 * thread or posts it there from another one. Until SetProgressWindow has supplied a thread and
 * tree, callbacks only record their text. The window fields and the last text have separate
 * mutexes, and neither is held while the tree changes or messages are pumped.
 */
#include "installer/install_progress.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "installer/value_cells.h"
#include "platform/thread_id.h"

namespace setup {
namespace {

constexpr intptr_t kMaximumType = 2;
constexpr intptr_t kPositionType = 4;
// For these types the callback's value is a cell that TextOfBlock turns into text, not a number.
constexpr intptr_t kTextTypes[] = {8, 11, 1024};

struct ProgressWindow {
  std::mutex mutex;  // guards the three fields, not the tree
  kit::WindowThread* thread = nullptr;
  kit::ComponentTree* tree = nullptr;
  uint32_t thread_id = 0;
};

struct ReportedText {
  std::mutex mutex;  // guards text
  std::string text;
};

ReportedText& TheReportedText() {
  // Never deleted, so a callback during static destruction still finds a live mutex and string.
  static ReportedText* reported = new ReportedText;
  return *reported;
}

ProgressWindow& TheWindow() {
  static ProgressWindow* window = new ProgressWindow;
  return *window;
}

// A missing or non-numeric property reads as 0, which ComputePercent turns into 0 percent.
int64_t Integer(const kit::ComponentTree& tree, const char* name,
                const char* key) {
  std::optional<std::string> text = tree.Property(name, key);
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

// The change a callback makes, applied on the window's thread.
void Apply(kit::ComponentTree* tree, intptr_t type, intptr_t value,
           const std::string& text) {
  if (type == kMaximumType) {
    tree->SetProperty(kProgressBar, kMaximumProperty, std::to_string(value));
  } else if (type == kPositionType) {
    tree->SetProperty(kProgressBar, kPositionProperty, std::to_string(value));
    // Read back from the tree, so the label uses whichever maximum was applied before this
    // position.
    int64_t maximum = Integer(*tree, kProgressBar, kMaximumProperty);
    tree->SetProperty(kPercentLabel, kCaptionProperty,
                      std::to_string(ComputePercent(value, maximum)) + "%");
  } else {
    tree->SetProperty(kStepLabel, kCaptionProperty, text);
  }
}

bool IsTextType(intptr_t type) {
  for (intptr_t text_type : kTextTypes) {
    if (type == text_type) return true;
  }
  return false;
}

bool Shown(intptr_t type) {
  return type == kMaximumType || type == kPositionType || IsTextType(type);
}

}  // namespace

void SetProgressWindow(kit::WindowThread* thread, kit::ComponentTree* tree) {
  ProgressWindow& window = TheWindow();
  std::lock_guard<std::mutex> lock(window.mutex);
  window.thread = thread;
  window.tree = tree;
  // Must run on the window's thread: this id decides whether OnCoreProgress touches the tree
  // directly.
  window.thread_id = velk::platform::CurrentThreadId();
}

intptr_t OnCoreProgress(intptr_t type, intptr_t value) {
  kit::WindowThread* thread;
  kit::ComponentTree* tree;
  bool on_window_thread;
  {
    ProgressWindow& window = TheWindow();
    // Copy the fields and release the lock before pumping, since a pumped message may re-enter
    // here and std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(window.mutex);
    thread = window.thread;
    tree = window.tree;
    on_window_thread = window.thread_id == velk::platform::CurrentThreadId();
  }
  // The text lives only as long as the core library's call: it is copied
  // before anything can outlast that.
  std::string text;
  if (IsTextType(type)) {
    text = TextOfBlock(static_cast<Cell>(value));
    ReportedText& reported = TheReportedText();
    std::lock_guard<std::mutex> lock(reported.mutex);
    reported.text = text;
  }
  if (thread == nullptr || tree == nullptr || !Shown(type)) {
    if (on_window_thread) DrainMessages();
    return type;
  }
  if (on_window_thread) {
    Apply(tree, type, value, text);
    DrainMessages();
  } else {
    // The caller does not wait for the change, so the tree must outlive the queued task.
    thread->PostTask([tree, type, value, text = std::move(text)] {
      Apply(tree, type, value, text);
    });
  }
  return type;
}

std::string LastReportedText() {
  ReportedText& reported = TheReportedText();
  std::lock_guard<std::mutex> lock(reported.mutex);
  return reported.text;
}

void ForgetReportedText() {
  ReportedText& reported = TheReportedText();
  std::lock_guard<std::mutex> lock(reported.mutex);
  reported.text.clear();
}

// Rounds down, so 2 of 3 gives 66 and -1 of 3 gives -34. Values past the maximum are not capped at
// 100: 3 of 2 gives 150.
int32_t ComputePercent(int64_t value, int64_t maximum) {
  if (maximum == 0) return 0;
  double percent = std::floor(static_cast<double>(value) /
                              static_cast<double>(maximum) * 100.0);
  if (std::isnan(percent)) return 0;
  // Clamp before the cast, because converting an out-of-range double to int32_t is undefined.
  if (percent >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (percent <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

void DrainMessages() {
  if (kit::WindowThread* thread = kit::WindowThread::Current(); thread)
    thread->PumpPending();
}

void PumpPendingMessages() { DrainMessages(); }

// Without a window thread this sleeps the full time and returns false. Otherwise ms becomes an
// absolute deadline: 200 at clock time 5000 runs until 5200.
bool WaitWithMessages(uint32_t ms) {
  kit::WindowThread* thread = kit::WindowThread::Current();
  if (thread == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  return thread->RunUntil(thread->clock().NowMs() + ms);
}

}  // namespace setup
