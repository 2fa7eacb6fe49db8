#include "platform/input_method.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ibus_input_method.h"
#include "platform/stand_in_window.h"
#include "platform/x11_window.h"

namespace velk::platform {
namespace {

constexpr uint64_t kUsEnglishLayout = 0x04090409;

std::atomic<WindowHandle> g_foreground{0};

// The message window that stands for each X window of the game, made on the
// thread that first asked for it; the X window it stands for; what an input
// method has it report.
struct X11Windows {
  std::mutex lock;
  std::map<uint32_t, WindowHandle> by_x11;
  std::map<WindowHandle, uint32_t> of_handle;
  std::map<WindowHandle, std::function<void()>> reporters;
  // Held while a reporter runs, so that clearing it waits for the run.
  std::recursive_mutex reporting;
};

X11Windows& TheX11Windows() {
  static X11Windows* const windows = new X11Windows;
  return *windows;
}

intptr_t StandInProc(WindowHandle window, uint32_t message, uintptr_t wparam,
                     intptr_t lparam) {
  if (message != kWmStandInReport) {
    return DefaultWindowProc(window, message, wparam, lparam);
  }
  X11Windows& windows = TheX11Windows();
  std::lock_guard<std::recursive_mutex> running(windows.reporting);
  std::function<void()> reporter;
  {
    std::lock_guard<std::mutex> hold(windows.lock);
    auto it = windows.reporters.find(window);
    if (it != windows.reporters.end()) reporter = it->second;
  }
  if (reporter) reporter();
  return 0;
}

WindowHandle MessageWindowFor(uint32_t x11_window) {
  X11Windows& windows = TheX11Windows();
  std::lock_guard<std::mutex> hold(windows.lock);
  auto it = windows.by_x11.find(x11_window);
  if (it != windows.by_x11.end() && IsMessageWindow(it->second)) {
    return it->second;
  }
  char name[32];
  std::snprintf(name, sizeof name, "x11 window 0x%x", x11_window);
  const WindowHandle window = CreateMessageWindow(name);
  if (window == 0) return 0;
  SetMessageWindowProc(window, &StandInProc, nullptr);
  windows.by_x11[x11_window] = window;
  windows.of_handle[window] = x11_window;
  return window;
}

class HostInputMethodService : public InputMethodService {
 public:
  WindowHandle ForegroundWindow() override {
    // On a desktop: the game's own X window, behind a message window that
    // the input-method support can subclass as it would the game's window.
    if (const uint32_t x11_window = FindGameX11Window()) {
      return MessageWindowFor(x11_window);
    }
    WindowHandle window = g_foreground.load();
    return IsWindow(window) ? window : 0;
  }
  bool IsWindow(WindowHandle window) override {
    if (!IsMessageWindow(window)) return false;
    const uint32_t x11_window = StandInX11Window(window);
    return x11_window == 0 || X11WindowExists(x11_window);
  }
  std::optional<std::u16string> CompositionString(WindowHandle) override {
    return std::nullopt;
  }
  std::optional<std::u16string> ResultString(WindowHandle) override {
    return std::nullopt;
  }
  std::optional<ImmCandidateList> CandidateList(WindowHandle) override {
    return std::nullopt;
  }
  std::optional<uint32_t> ConversionStatus(WindowHandle) override { return 0; }
  uint64_t KeyboardLayout(WindowHandle) override { return kUsEnglishLayout; }
  void SetCandidateWindowPosition(WindowHandle, int32_t, int32_t) override {}
  bool StartTextServices(TextServiceSink*) override { return false; }
  void StopTextServices() override {}
  std::optional<InputProfile> ActiveKeyboardProfile() override {
    InputProfile profile;
    profile.type = kInputProfileKeyboardLayout;
    profile.language = 1033;
    profile.layout = kUsEnglishLayout;
    profile.enabled = true;
    return profile;
  }
  std::optional<std::vector<InputProfile>> LanguageProfiles(uint16_t) override {
    return std::vector<InputProfile>();
  }
  bool ActivateProfile(const InputProfile&) override { return false; }
  bool ActivateKeyboardLayout(const std::u16string&) override { return false; }
  std::optional<std::u16string> ReadRegistryString(
      RegistryRoot, const std::u16string&, const std::u16string&) override {
    return std::nullopt;
  }
};

}  // namespace

uint32_t StandInX11Window(WindowHandle window) {
  X11Windows& windows = TheX11Windows();
  std::lock_guard<std::mutex> hold(windows.lock);
  auto it = windows.of_handle.find(window);
  return it != windows.of_handle.end() ? it->second : 0;
}

void SetStandInReporter(WindowHandle window, std::function<void()> reporter) {
  X11Windows& windows = TheX11Windows();
  // A reporter running on the window's thread finishes first (the window's
  // own thread may clear it from inside the run, hence recursive).
  std::lock_guard<std::recursive_mutex> running(windows.reporting);
  std::lock_guard<std::mutex> hold(windows.lock);
  if (reporter) {
    windows.reporters[window] = std::move(reporter);
  } else {
    windows.reporters.erase(window);
  }
}

std::unique_ptr<InputMethodService> OpenHostInputMethodService() {
  return std::make_unique<HostInputMethodService>();
}

std::unique_ptr<InputMethodService> OpenInputMethodService() {
  std::unique_ptr<InputMethodService> host = OpenHostInputMethodService();
  if (!IBusReachable()) return host;
  return OpenIBusInputMethodService(std::move(host));
}

void SetForegroundMessageWindow(WindowHandle window) {
  g_foreground.store(window);
}

}  // namespace velk::platform
