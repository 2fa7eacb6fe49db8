// The system's input methods as the game's IME support sees them: the game
// window's input context (IMM32), the text services of its thread (TSF:
// candidate lists, compositions, input profiles), keyboard layouts and the
// two read-only registry keys of the preloaded layouts. Beside
// text_services.h, which only switches the Chinese input language.
#ifndef VELK_PLATFORM_INPUT_METHOD_H_
#define VELK_PLATFORM_INPUT_METHOD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace velk::platform {

// The window messages an input method sends the window it serves.
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmInputLangChange = 0x0051;
inline constexpr uint32_t kWmImeComposition = 0x010F;
inline constexpr uint32_t kWmImeNotify = 0x0282;
// Flags of kWmImeComposition (its lparam).
inline constexpr uint32_t kGcsCompStr = 0x0008;
inline constexpr uint32_t kGcsResultStr = 0x0800;
inline constexpr uint32_t kGcsResultClause = 0x1000;
// Commands of kWmImeNotify (its wparam).
inline constexpr uint32_t kImnChangeCandidate = 3;
inline constexpr uint32_t kImnCloseCandidate = 4;
inline constexpr uint32_t kImnOpenCandidate = 5;
// Keyboard profile type of a plain layout (the other kind is a text
// service).
inline constexpr uint32_t kInputProfileKeyboardLayout = 2;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// One page of an input context's candidate list (IMM32).
struct ImmCandidateList {
  uint32_t count = 0;  // 0: no candidates
  uint32_t selection = 0;
  uint32_t page_start = 0;
  uint32_t page_size = 0;
  std::vector<std::u16string> candidates;  // `count` strings
};

// A text service's candidate-list element (TSF). A string that cannot be
// read is absent.
struct TsfCandidateList {
  uint32_t count = 0;
  uint32_t selection = 0;
  uint32_t current_page = 0;
  std::vector<uint32_t> page_index;  // first candidate of each page
  std::vector<std::optional<std::u16string>> strings;
};

// An input profile of a language (TSF).
struct InputProfile {
  uint32_t type = 0;  // kInputProfileKeyboardLayout or a text service
  uint16_t language = 0;
  Guid clsid;
  Guid profile;
  uint64_t layout = 0;  // keyboard layout handle value
  std::optional<std::u16string> description;
  bool enabled = false;
};

// What the thread's text services report while they are watched; called
// on the thread that owns the watched window.
class TextServiceSink {
 public:
  virtual ~TextServiceSink() = default;
  // A candidate list element was shown or changed.
  virtual void OnCandidateListUpdated(const TsfCandidateList& list) = 0;
  // A candidate list element ended.
  virtual void OnCandidateListEnded() = 0;
  // An edit ended; the texts of its composition views, in order.
  virtual void OnCompositionEdited(
      const std::vector<std::u16string>& views) = 0;
  virtual void OnLanguageChanged() = 0;
};

// Registry roots of the two read-only keys.
enum class RegistryRoot { kCurrentUser, kLocalMachine };

// The input-method services of the calling thread. Every query answers
// nothing when the system cannot answer it.
class InputMethodService {
 public:
  virtual ~InputMethodService() = default;

  // The window the player is typing into, or 0.
  virtual WindowHandle ForegroundWindow() = 0;
  virtual bool IsWindow(WindowHandle window) = 0;

  // The window's input context.
  virtual std::optional<std::u16string> CompositionString(
      WindowHandle window) = 0;
  virtual std::optional<std::u16string> ResultString(WindowHandle window) = 0;
  virtual std::optional<ImmCandidateList> CandidateList(
      WindowHandle window) = 0;
  // The conversion mode; opens the input method as well.
  virtual std::optional<uint32_t> ConversionStatus(WindowHandle window) = 0;
  // The keyboard layout handle of the window's thread; 0 when none.
  virtual uint64_t KeyboardLayout(WindowHandle window) = 0;
  // Where the player's text goes in the window (pixels from its client
  // area's top left corner), for the input method to place what it shows.
  virtual void SetCandidateWindowPosition(WindowHandle window, int32_t left,
                                          int32_t top) = 0;

  // Starts reporting to `sink` (which must outlive StopTextServices); false
  // when the text services cannot be watched.
  virtual bool StartTextServices(TextServiceSink* sink) = 0;
  virtual void StopTextServices() = 0;
  virtual std::optional<InputProfile> ActiveKeyboardProfile() = 0;
  virtual std::optional<std::vector<InputProfile>> LanguageProfiles(
      uint16_t language) = 0;
  // For this process, whatever the current language.
  virtual bool ActivateProfile(const InputProfile& profile) = 0;

  // Loads the layout of `klid` and activates it for the process.
  virtual bool ActivateKeyboardLayout(const std::u16string& klid) = 0;

  // A string value under a read-only key; nothing when the key or the
  // value is missing.
  virtual std::optional<std::u16string> ReadRegistryString(
      RegistryRoot root, const std::u16string& key,
      const std::u16string& name) = 0;
};

// The desktop's input method when an IBus daemon answers (see
// ibus_input_method.h): the composition, the candidates and the commits of
// the game's X window come from it. Otherwise the host's services: no
// composition, no candidates, no text services to watch. Either way US
// English (1033) is the only layout and there is no registry. The
// foreground window is, on a desktop, the game's own X window (see
// FindGameX11Window) as a message window that stands for it (it exists as
// long as the X window does); without one, the message window that was
// marked with SetForegroundMessageWindow.
std::unique_ptr<InputMethodService> OpenInputMethodService();

// The host's services alone, whatever runs on the desktop.
std::unique_ptr<InputMethodService> OpenHostInputMethodService();

// Which message window takes the player's typing when the game has no X
// window; 0 for none. Any thread.
void SetForegroundMessageWindow(WindowHandle window);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_INPUT_METHOD_H_
