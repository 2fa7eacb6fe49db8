// The text-input public object: the platform's soft keyboard and the IME
// windows' placement. The IME helper derives from it, and the factory's
// text-input getter hands out that object.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_TEXT_INPUT_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_TEXT_INPUT_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/public/velk_text_input.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread: the game's calls, Update from VelkFireEvents, the soft
// keyboard package from the platform-package dispatch and the Sync calls
// from the IME input code. No lock of its own.
class VelkTextInputHelper : public IVelkTextInputHelper {
 public:
  class Pimpl;

  VelkTextInputHelper();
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

  // Once per VelkFireEvents; now in milliseconds.
  void Update(uint64_t now);
  void ReceiveSoftKeyboardMessageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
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
