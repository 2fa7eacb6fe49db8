// Message boxes: the UI script answers each box in turn (an entry may ask
// for a box whose text holds a given part); a box the script does not
// answer gets its default button. Without a script, on a desktop, the box
// is a dialog of the kit that the user answers (see dialogs.h). Every box
// is journalled with its text, title, icon, buttons and answer.
#ifndef VELK_INSTALLER_KIT_MESSAGE_BOX_H_
#define VELK_INSTALLER_KIT_MESSAGE_BOX_H_

#include <cstdint>
#include <string>

namespace setup::kit {

// The style bits a caller combines, with the values callers of the real kit
// pass.
inline constexpr uint32_t kBoxOk = 0x0;
inline constexpr uint32_t kBoxOkCancel = 0x1;
inline constexpr uint32_t kBoxYesNo = 0x4;
inline constexpr uint32_t kBoxIconError = 0x10;
inline constexpr uint32_t kBoxIconQuestion = 0x20;
inline constexpr uint32_t kBoxIconInformation = 0x40;
inline constexpr uint32_t kBoxDefaultSecond = 0x100;

// The answers.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// Shows a box with UTF-8 `text` and `title` and answers the button pressed.
int ShowMessageBox(const std::string& text, const std::string& title,
                   uint32_t style);

// Reloads the UI script from `path` (empty: no script). The settings' script
// is loaded at the first box otherwise. For tests: from then on no box is
// shown on a desktop, unanswered ones get their default button.
void LoadUiScript(const std::string& path);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_MESSAGE_BOX_H_
