// Test support: an input-method service whose answers the test sets, over
// the real message windows (the game window is one of them).
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_SCRIPTED_INPUT_METHOD_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_SCRIPTED_INPUT_METHOD_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input_method.h"

namespace velk::testing {

// Answers input-method queries from public fields that a test sets beforehand and may change
// between calls, and records the calls that would change the system, such as candidate positions
// and activated profiles. The queries ignore their window argument, so one scripted answer serves
// every window; only IsWindow asks the platform. A successful start of the text services stores
// the caller's sink, and the test then plays the text service by calling that sink itself.
// Stopping clears it, so a null sink shows that no one is listening.
class ScriptedInputMethod : public platform::InputMethodService {
 public:
  platform::WindowHandle ForegroundWindow() override { return foreground; }
  bool IsWindow(platform::WindowHandle window) override {
    return platform::IsMessageWindow(window);
  }
  std::optional<std::u16string> CompositionString(
      platform::WindowHandle) override {
    return composition;
  }
  std::optional<std::u16string> ResultString(platform::WindowHandle) override {
    return result;
  }
  std::optional<platform::ImmCandidateList> CandidateList(
      platform::WindowHandle) override {
    return candidates;
  }
  std::optional<uint32_t> ConversionStatus(platform::WindowHandle) override {
    return conversion;
  }
  uint64_t KeyboardLayout(platform::WindowHandle) override { return layout; }
  void SetCandidateWindowPosition(platform::WindowHandle window, int32_t left,
                                  int32_t top) override {
    positions.push_back({window, left, top});
  }
  bool StartTextServices(platform::TextServiceSink* s) override {
    // Counted before the refusal, so a refused start still shows in starts while sink keeps its
    // earlier value.
    ++starts;
    if (!text_services) return false;
    sink = s;
    return true;
  }
  void StopTextServices() override {
    ++stops;
    sink = nullptr;
  }
  std::optional<platform::InputProfile> ActiveKeyboardProfile() override {
    return active_profile;
  }
  std::optional<std::vector<platform::InputProfile>> LanguageProfiles(
      uint16_t) override {
    return profiles;
  }
  bool ActivateProfile(const platform::InputProfile& profile) override {
    // Recorded even when activate_ok is false, so a test can see what was attempted.
    activated.push_back(profile);
    return activate_ok;
  }
  bool ActivateKeyboardLayout(const std::u16string& klid) override {
    layouts_activated.push_back(klid);
    return activate_ok;
  }
  std::optional<std::u16string> ReadRegistryString(
      platform::RegistryRoot root, const std::u16string& key,
      const std::u16string& name) override {
    // The root becomes part of the key text: kCurrentUser with key u"A" looks up u"HKCU\\A", and
    // another root looks under HKLM. An entry holding an empty string reads as present, unlike a
    // pair that is not in the map.
    auto it = registry.find({root == platform::RegistryRoot::kCurrentUser
                                 ? u"HKCU\\" + key
                                 : u"HKLM\\" + key,
                             name});
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }

  platform::WindowHandle foreground = 0;
  std::optional<std::u16string> composition;
  std::optional<std::u16string> result;
  std::optional<platform::ImmCandidateList> candidates;
  // Holds 0 at first, so the query succeeds; set it to nullopt to make the query fail.
  std::optional<uint32_t> conversion = 0;
  uint64_t layout = 0x04090409;
  bool text_services = true;
  // Not owned: whoever started the services must outlive its use here.
  platform::TextServiceSink* sink = nullptr;
  int starts = 0;
  int stops = 0;
  std::optional<platform::InputProfile> active_profile;
  std::optional<std::vector<platform::InputProfile>> profiles;
  bool activate_ok = true;
  std::vector<platform::InputProfile> activated;
  std::vector<std::u16string> layouts_activated;
  struct Position {
    platform::WindowHandle window;
    int32_t left, top;
  };
  std::vector<Position> positions;
  // By ("HKCU\" or "HKLM\" + key, value name).
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> registry;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_SCRIPTED_INPUT_METHOD_H_
