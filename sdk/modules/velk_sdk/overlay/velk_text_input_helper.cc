#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the overlay input feature. Until it does,
// pimpl_ stays null and every operation answers its neutral value.

namespace velk {

VelkTextInputHelper::VelkTextInputHelper() = default;
VelkTextInputHelper::~VelkTextInputHelper() = default;

VelkResult VelkTextInputHelper::ShowTextInputWindow(
    const VelkTextInputWindowOption&) {
  return NeutralAnswer<VelkResult>();
}

void VelkTextInputHelper::GetTextInputContent(VelkString*) {}

VelkResult VelkTextInputHelper::HideTextInputWindow() {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkTextInputHelper::EnableMultiLanguagesInput(
    bool, const VelkWindowPosition&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkTextInputHelper::SetCandidateListWindowPosition(
    const VelkWindowPosition&) {
  return NeutralAnswer<VelkResult>();
}

void VelkTextInputHelper::Update(uint64_t) {}

void VelkTextInputHelper::ReceiveSoftKeyboardMessageFromPlatform(
    const velk_game_protocol::VelkGameMessage*) {}

void VelkTextInputHelper::SyncGameInputLanguageStateToPlatForm(uint32_t,
                                                               uint32_t) {}

void VelkTextInputHelper::SyncGameInputLanguageCandidateListToPlatForm(
    uint32_t, const std::string&) {}

void VelkTextInputHelper::SyncGameInputLanguageSelectResultToPlatForm(
    uint32_t, const std::string&) {}

}  // namespace velk
