#include "platform/input_method.h"

#include <atomic>

namespace velk::platform {
namespace {

constexpr uint64_t kUsEnglishLayout = 0x04090409;

std::atomic<WindowHandle> g_foreground{0};

class HostInputMethodService : public InputMethodService {
 public:
  WindowHandle ForegroundWindow() override {
    WindowHandle window = g_foreground.load();
    return IsWindow(window) ? window : 0;
  }
  bool IsWindow(WindowHandle window) override {
    return IsMessageWindow(window);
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

std::unique_ptr<InputMethodService> OpenInputMethodService() {
  return std::make_unique<HostInputMethodService>();
}

void SetForegroundMessageWindow(WindowHandle window) {
  g_foreground.store(window);
}

}  // namespace velk::platform
