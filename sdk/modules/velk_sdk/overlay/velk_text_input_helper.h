// The text-input public object: the platform's soft keyboard, and the input
// language, candidate list and committed text of the player's input method,
// reported to the platform so that its overlay can draw them. The IME
// helper derives from it, and the factory's text-input getter hands out that
// object.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_TEXT_INPUT_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_TEXT_INPUT_HELPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "sdk/modules/velk_sdk/overlay/platform_route.h"
#include "sdk/public/velk_text_input.h"

namespace velk {

class EventBase;

namespace qos {
struct QosRecord;
}  // namespace qos

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// What the helper needs of the rest of the library; tests stand in. Called
// on the game's thread.
struct TextInputOutside {
  PlatformRoute route;
  std::function<uint64_t()> game_id;  // common information key 11
  std::function<uint64_t()> velk_id;  // key 1000
  std::function<void(int32_t, EventBase*)> fire_event;  // takes the event
  std::function<void(const qos::QosRecord&)> report_qos;
  // The IME input.
  std::function<bool(bool enable, platform::WindowHandle window)> enable_ime;
  std::function<platform::WindowHandle()> foreground_window;
  std::function<uint32_t()> current_language_id;
  std::function<uint32_t()> conversion_status;
  std::function<void()> language_id_changed;
  // Where the candidates go, in the game window's coordinates.
  std::function<void(int32_t left, int32_t top)> candidate_position;
  // The input-language list's SelectInputLanguage.
  std::function<int32_t(uint32_t language_id)> select_language;
  std::function<uint32_t()> launch_app_type;  // 1: a game

  static TextInputOutside Library();
};

// Game thread: the game's calls, Update from VelkFireEvents, the soft
// keyboard package from the platform-package dispatch and the Sync calls
// from the IME input code. No lock of its own.
class VelkTextInputHelper : public IVelkTextInputHelper {
 public:
  class Pimpl;

  // The IME helper's text-input view.
  static VelkTextInputHelper& GetInstance();

  // Without an implementation every operation answers its neutral value.
  VelkTextInputHelper();
  explicit VelkTextInputHelper(TextInputOutside outside);
  ~VelkTextInputHelper() override;
  VelkTextInputHelper(const VelkTextInputHelper&) = delete;
  VelkTextInputHelper& operator=(const VelkTextInputHelper&) = delete;

  VelkResult ShowTextInputWindow(
      const VelkTextInputWindowOption& options) override;
  void GetTextInputContent(VelkString* content) override;
  VelkResult HideTextInputWindow() override;
  VelkResult EnableMultiLanguagesInput(
      bool enable, const VelkWindowPosition& position) override;
  VelkResult SetCandidateListWindowPosition(
      const VelkWindowPosition& position) override;

  // Once per VelkFireEvents; `now` is the tick count in milliseconds.
  void Update(uint64_t now);
  // Commands 144 to 147 from the mediator; others are ignored.
  void ReceiveSoftKeyboardMessageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  // The IME input's reports: command 1028 when the language or the state
  // changed (always the first time), 1029 for a non-empty candidate list,
  // 1030 (and event 22001 while multi-language input is on) for a commit.
  void SyncGameInputLanguageStateToPlatForm(uint32_t language_id,
                                            uint32_t state);
  // candidate_list: the candidates as JSON text.
  void SyncGameInputLanguageCandidateListToPlatForm(
      uint32_t language_id, const std::string& candidate_list);
  // selected: UTF-8.
  void SyncGameInputLanguageSelectResultToPlatForm(uint32_t language_id,
                                                   const std::string& selected);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_TEXT_INPUT_HELPER_H_
