// The system's text services as the input-language switch sees them: the
// active input language, the keyboard profiles per language and the installed
// layouts. The switch itself lives in the SDK; this is only what it asks.
#ifndef VELK_PLATFORM_TEXT_SERVICES_H_
#define VELK_PLATFORM_TEXT_SERVICES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::platform {

// Keyboard profile types.
inline constexpr uint32_t kProfileInputProcessor = 1;
inline constexpr uint32_t kProfileKeyboardLayout = 2;

struct KeyboardProfile {
  uint32_t type = 0;
  uint16_t language = 0;
  bool null_class_id = true;  // no input processor behind the profile
  uint64_t layout = 0;        // keyboard layout handle value
};

// One session with the text services of the calling thread. Every query
// answers nothing when the services cannot answer it.
class TextServices {
 public:
  virtual ~TextServices() = default;

  // Language id of the thread's current input language.
  virtual std::optional<uint16_t> CurrentInputLanguage() = 0;
  // The language that the default keyboard input processor of `language`
  // has active; 0 when it is not active.
  virtual std::optional<uint16_t> DefaultProcessorActiveLanguage(
      uint16_t language) = 0;
  // Identifiers ("0804:00000409") of the enabled layouts and input
  // processors; nothing when the layout library is missing.
  virtual std::optional<std::vector<std::string>> EnabledLayoutsOrTips() = 0;
  // Installs `id` as the default profile of its language.
  virtual bool InstallLayoutOrTip(const std::string& id) = 0;
  virtual std::optional<KeyboardProfile> ActiveKeyboardProfile() = 0;
  // Activates `profile` for this process and the session.
  virtual bool ActivateProfile(const KeyboardProfile& profile) = 0;
  // Enabled input-processor profiles of `language`.
  virtual int CountEnabledProcessorProfiles(uint16_t language) = 0;
  virtual bool DeactivateActiveKeyboardProfile() = 0;
};

// Opens the thread's text services; null when they cannot be reached.
// On Linux there are no input processors to switch: the current input
// language is US English (1033) and nothing else is enabled.
std::unique_ptr<TextServices> OpenTextServices();

}  // namespace velk::platform

#endif  // VELK_PLATFORM_TEXT_SERVICES_H_
