/*
 * Answers from constants, with no state between calls: US English, one keyboard-layout profile,
 * and refusal or an empty answer for the rest.
 */
#include "platform/text_services.h"

namespace velk::platform {
namespace {

constexpr uint16_t kUsEnglish = 1033;

class HostTextServices : public TextServices {
 public:
  std::optional<uint16_t> CurrentInputLanguage() override { return kUsEnglish; }
  std::optional<uint16_t> DefaultProcessorActiveLanguage(uint16_t) override {
    // No value means the question has no answer; 0 would mean a processor that is not active.
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> EnabledLayoutsOrTips() override {
    return std::nullopt;
  }
  bool InstallLayoutOrTip(const std::string&) override { return false; }
  std::optional<KeyboardProfile> ActiveKeyboardProfile() override {
    // Both 16-bit halves of the layout value are 0x0409, which is 1033, the same language id.
    return KeyboardProfile{kProfileKeyboardLayout, kUsEnglish, true,
                           0x04090409};
  }
  bool ActivateProfile(const KeyboardProfile&) override { return false; }
  int CountEnabledProcessorProfiles(uint16_t) override { return 0; }
  bool DeactivateActiveKeyboardProfile() override { return false; }
};

}  // namespace

std::unique_ptr<TextServices> OpenTextServices() {
  return std::make_unique<HostTextServices>();
}

}  // namespace velk::platform
